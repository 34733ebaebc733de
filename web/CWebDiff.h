/// The difference between two gateway documents, section by section and
/// field by field, in plain words: what was added, removed or changed. Used
/// before every write (what the gateway held at the last read against what
/// will be written), after it (what was written against what was read back)
/// and between any two kept versions.
#pragma once

#include <string>
#include <vector>

#include "CWebDocument.h"

namespace cemi {

struct DocumentChange {
  std::string section;  // section key, or "gateway", "location", "route"
  std::string item;     // "schedule 3", "scene 2 part 1", "location"
  std::string change;   // "added", "removed" or "changed"
  std::string field;    // the column, for "changed"
  std::string before;   // the old text, for "changed"
  std::string after;    // the new text, for "changed"
  std::string sentence; // the whole change in plain words
};

/// Compares `before` with `after` over the sections that `after` holds
/// (both read as documents of `kind`). Rows are matched by their id (scene
/// parts by scene number and their place in the scene, route entries by
/// their text, the astro table by day); the connection data and the
/// read-only limits are left out.
std::vector<DocumentChange> diffDocuments(const Json& before, const Json& after, DocumentKind kind);

Json changesJson(const std::vector<DocumentChange>& changes);

}  // namespace cemi
