/// The checks a document passes before qvweb sends it: every editable text
/// against the rules the service and the gateway apply (ranges, value types,
/// references to existing objects, scenes, periods, variables and
/// procedures, the gateway's limits), then the written document through the
/// service's own document parser. The page shows the issues beside the cells
/// as a person types; a write with any issue is refused.
#pragma once

#include <string>
#include <vector>

#include "CWebDocument.h"

namespace cemi {

/// One problem: the section key and row index of the cell (row -1 for the
/// section as a whole, or for the location when section is "location"), the
/// column key (empty for a whole row or section) and what is wrong.
struct CheckIssue {
  std::string section;
  int row = -1;
  std::string field;
  std::string message;
};

/// Checks `model` as a document of `kind`. `reference` is the gateway's
/// whole configuration as last read (or null): its objects, scenes, periods,
/// procedures and limits stand in for those the model does not hold (the
/// schedules of a `peek` hold none), and its object types are the ones the
/// gateway will compare with.
std::vector<CheckIssue> checkModel(const Json& model, DocumentKind kind, const Json* reference);

Json issuesJson(const std::vector<CheckIssue>& issues);

/// Outcome of reading a written document with the service's own parser.
struct ParserVerdict {
  bool ok = false;
  std::string message;  // when not ok, in plain words
};

/// Runs `document` through the service's document parser (libxml2 push
/// parser) as the service will. REQUIRES: xmlInitParser() was called.
ParserVerdict checkWithServiceParser(const std::string& document);

/// A label's length in characters when every character is in ISO-8859-1,
/// which the gateway stores; -1 when one is not (or the text is no UTF-8).
int latin1Length(const std::string& utf8);

}  // namespace cemi
