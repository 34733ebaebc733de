/// A gateway document as the page edits it: a QVXML report or document read
/// into plain JSON (one array of rows of texts per section, plus the
/// gateway's connection data, location and limits), and the QVXML document
/// that a `set`, `put` or `dlr` request sends, written back from that model.
/// The section table here is the one description of every column that the
/// page shows, the checks use and the difference view names.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cemi {

using Json = nlohmann::ordered_json;

/// What a document holds: a whole configuration (get/set), the schedules
/// alone (peek/put) or the route table (upr/dlr).
enum class DocumentKind { Config, Schedules, Route };

std::string_view kindWord(DocumentKind kind);  // "config", "schedules", "route"
std::optional<DocumentKind> kindFromWord(std::string_view word);

/// One column of a section: the key of its text in a row, the heading the
/// page shows, whether a person may edit it, the text of a new row, and a
/// hint for the editor ("text", "bool", "choice:a|b", "days").
struct ColumnInfo {
  const char* key;
  const char* title;
  bool editable;
  const char* initial;
  const char* editor;
};

/// One section: its key (also the QVXML section element), its heading,
/// its item word for plain sentences, whether rows may be added and removed,
/// whether the gateway numbers its items by position, and its columns.
struct SectionInfo {
  const char* key;
  const char* title;
  const char* itemWord;
  bool rowsEditable;
  bool positional;
  std::vector<ColumnInfo> columns;
};

const std::vector<SectionInfo>& sectionTable();
const SectionInfo* findSection(std::string_view key);

/// Keys of the location texts a document may change (the others are the
/// gateway's own network and time-server settings, shown only).
const std::vector<std::string>& editableLocationKeys();

/// The sections, columns and location keys as JSON for the page.
Json schemaJson();

/// Outcome of reading a document into the model.
struct DocumentRead {
  bool ok = false;
  int line = 0;         // of the first error, from 1; 0 when not known
  int column = 0;       // of the first error, from 1; 0 when not known
  std::string message;  // what is wrong, in plain words
  Json model;           // when ok
};

/// Reads a QVXML report or document in any encoding that it declares.
/// Nothing outside the text is loaded: no DTD, no entity, no network; a
/// document with a DOCTYPE is refused. `kind` is what the document holds;
/// absent, it is judged from the sections present (guessKind).
DocumentRead readDocument(std::string_view xml, std::optional<DocumentKind> kind = std::nullopt);

/// The document `kind`'s request sends, in UTF-8, every item in the order the
/// service reads it (objects before what refers to them, a target before its
/// value, "astro" before "time"). For Schedules, `objects` (rows id and
/// type) are written ahead of the schedules so that object targets resolve.
std::string writeDocument(const Json& model, DocumentKind kind, const Json* objects = nullptr);

/// The model's rows of a section; an empty array when the section is absent.
const Json& sectionRows(const Json& model, std::string_view key);

/// A copy of the model in which the sections whose items the gateway numbers
/// by position have their ids renumbered 0, 1, 2 ... in row order.
Json renumbered(const Json& model);

}  // namespace cemi
