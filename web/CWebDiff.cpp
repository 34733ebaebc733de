#include "CWebDiff.h"

#include <map>
#include <set>

namespace cemi {
namespace {

std::string text(const Json& row, const std::string& key) {
  auto found = row.find(key);
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string shown(const std::string& value) { return value.empty() ? "(empty)" : value; }

/// Each row under its key: "3" for an item with id 3; "2#1" for the second
/// part of scene 2; the entry's text for a route entry.
std::vector<std::pair<std::string, const Json*>> keyedRows(const std::string& section, const Json& rows) {
  std::vector<std::pair<std::string, const Json*>> keyed;
  std::map<std::string, int> partsSeen;
  for (const Json& row : rows) {
    std::string key;
    if (section == "scenes") {
      const std::string scene = text(row, "scene");
      key = scene + "#" + std::to_string(partsSeen[scene]++);
    } else if (section == "route") {
      key = text(row, "kind") == "range" ? text(row, "begin") + " to " + text(row, "end") : text(row, "begin");
    } else {
      key = text(row, "id");
      if (section == "calendar" && key.empty()) key = "?";
    }
    keyed.emplace_back(key, &row);
  }
  return keyed;
}

std::string itemName(const SectionInfo& info, const std::string& key) {
  const std::string word = info.itemWord;
  if (std::string(info.key) == "scenes") {
    const std::size_t hash = key.find('#');
    return "scene " + key.substr(0, hash) + " part " + std::to_string(std::stoi(key.substr(hash + 1)) + 1);
  }
  return word + " " + key;
}

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string rowSummary(const SectionInfo& info, const Json& row) {
  std::string summary;
  for (const ColumnInfo& column : info.columns) {
    const std::string key = column.key;
    if (key == "id" || key == "scene") continue;
    const std::string value = text(row, key);
    if (value.empty()) continue;
    summary += (summary.empty() ? "" : ", ") + std::string(column.title) + " " + value;
  }
  return summary;
}

void compareFields(std::vector<DocumentChange>& out, const std::string& section, const std::string& item,
                   const std::vector<std::string>& keys, const std::map<std::string, std::string>& titles,
                   const Json& before, const Json& after) {
  for (const std::string& key : keys) {
    const std::string was = text(before, key);
    const std::string now = text(after, key);
    if (was == now) continue;
    auto title = titles.find(key);
    const std::string field = title != titles.end() ? title->second : key;
    out.push_back({section, item, "changed", key, was, now,
                   capitalised(item) + ": " + field + " changed from " + shown(was) + " to " + shown(now) + "."});
  }
}

void compareSection(std::vector<DocumentChange>& out, const SectionInfo& info, const Json& before, const Json& after) {
  const std::string section = info.key;
  const auto was = keyedRows(section, sectionRows(before, section));
  const auto now = keyedRows(section, sectionRows(after, section));
  std::map<std::string, const Json*> wasByKey;
  for (const auto& [key, row] : was) wasByKey.emplace(key, row);
  std::set<std::string> matched;
  std::vector<std::string> keys;
  std::map<std::string, std::string> titles;
  for (const ColumnInfo& column : info.columns) {
    keys.emplace_back(column.key);
    titles[column.key] = column.title;
  }
  for (const auto& [key, row] : now) {
    const std::string item = itemName(info, key);
    auto found = wasByKey.find(key);
    if (found == wasByKey.end() || matched.count(key) != 0) {
      const std::string summary = rowSummary(info, *row);
      out.push_back({section, item, "added", "", "", "",
                     capitalised(item) + " added" + (summary.empty() ? "" : ": " + summary) + "."});
      continue;
    }
    matched.insert(key);
    compareFields(out, section, item, keys, titles, *found->second, *row);
  }
  for (const auto& [key, row] : was) {
    if (matched.count(key) != 0) continue;
    matched.insert(key);
    const std::string item = itemName(info, key);
    out.push_back({section, item, "removed", "", "", "", capitalised(item) + " removed."});
  }
}

const Json& member(const Json& model, const char* key) {
  static const Json kEmpty = Json::object();
  auto found = model.find(key);
  return found != model.end() && found->is_object() ? *found : kEmpty;
}

}  // namespace

std::vector<DocumentChange> diffDocuments(const Json& before, const Json& after, DocumentKind kind) {
  std::vector<DocumentChange> changes;
  if (kind == DocumentKind::Config) {
    const std::vector<std::string>& keys = editableLocationKeys();
    compareFields(changes, "location", "location", keys, {}, member(before, "location"), member(after, "location"));
  }
  if (kind == DocumentKind::Route) {
    compareFields(changes, "route", "route table", {"order", "mca"}, {{"order", "order"}, {"mca", "multicast address"}},
                  member(before, "route"), member(after, "route"));
  }
  for (const SectionInfo& info : sectionTable()) {
    const std::string key = info.key;
    if (key == "variables" || key == "procedures") continue;
    const bool inKind = kind == DocumentKind::Config ? key != "route"
                        : kind == DocumentKind::Schedules ? key == "schedules"
                                                          : key == "route";
    if (!inKind) continue;
    compareSection(changes, info, before, after);
  }
  return changes;
}

Json changesJson(const std::vector<DocumentChange>& changes) {
  Json list = Json::array();
  for (const DocumentChange& c : changes) {
    list.push_back({{"section", c.section},
                    {"item", c.item},
                    {"change", c.change},
                    {"field", c.field},
                    {"before", c.before},
                    {"after", c.after},
                    {"sentence", c.sentence}});
  }
  return list;
}

}  // namespace cemi
