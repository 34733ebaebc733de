#include "CWebDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <sstream>

#include "CEMIClientRequest.h"
#include "CEMIText.h"

namespace cemi {
namespace {

struct DocDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

/// Installs a structured error function that ignores every message for the
/// parses of this thread, and removes it when the scope ends.
class QuietErrorScope {
 public:
  QuietErrorScope() { xmlSetStructuredErrorFunc(nullptr, ignore); }
  ~QuietErrorScope() { xmlSetStructuredErrorFunc(nullptr, nullptr); }
  QuietErrorScope(const QuietErrorScope&) = delete;
  QuietErrorScope& operator=(const QuietErrorScope&) = delete;

 private:
  static void ignore(void*, xmlErrorPtr) {}
};

const std::vector<SectionInfo> kSections = {
    {"objects", "Objects", "object", false, true,
     {{"id", "#", false, "", "text"},
      {"type", "Type", false, "", "text"},
      {"label", "Label", true, "", "text"},
      {"group", "Group addresses", false, "", "text"}}},
    {"variables", "Variables", "variable", false, false, {{"id", "#", false, "", "text"}}},
    {"procedures", "Procedures", "procedure", false, false,
     {{"id", "#", false, "", "text"}, {"label", "Label", false, "", "text"}}},
    {"periods", "Periods", "period", true, false,
     {{"id", "#", true, "0", "text"}, {"label", "Label", true, "", "text"}}},
    {"schedules", "Schedules", "schedule", true, true,
     {{"id", "#", false, "", "text"},
      {"enabled", "On", true, "1", "bool"},
      {"target", "Target", true, "object:0", "text"},
      {"astro", "Astro", true, "0", "bool"},
      {"time", "Time", true, "07:00", "text"},
      {"dow", "Days (Mon-Sun)", true, "1111100", "days"},
      {"period", "Period", true, "0", "text"},
      {"value", "Value", true, "1", "text"},
      {"postprocess", "Post-process", true, "0", "bool"}}},
    {"scenes", "Scenes", "scene part", true, false,
     {{"scene", "Scene", true, "1", "text"},
      {"enabled", "On", true, "1", "bool"},
      {"target", "Target", true, "object:0", "text"},
      {"value", "Value", true, "1", "text"}}},
    {"events", "Events", "event", true, true,
     {{"id", "#", false, "", "text"},
      {"enabled", "On", true, "1", "bool"},
      {"source", "Source", true, "object:0", "text"},
      {"condition", "Condition", true, "whenever_eq", "choice:any|whenever_eq|whenever_lt|whenever_gt|eq|lt|gt"},
      {"value", "Value", true, "1", "text"},
      {"store", "Store", true, "", "text"},
      {"action", "Action", true, "", "text"}}},
    {"logic", "Logic modules", "logic module", true, true,
     {{"id", "#", false, "", "text"},
      {"enabled", "On", true, "1", "bool"},
      {"function", "Function", true, "AND", "choice:AND|OR"},
      {"outmode", "Out mode", true, "0", "bool"},
      {"unit", "Delay unit", true, "sec", "choice:sec|min"},
      {"A", "A", true, "", "text"},
      {"AN", "not A", true, "0", "bool"},
      {"B", "B", true, "", "text"},
      {"BN", "not B", true, "0", "bool"},
      {"C", "C", true, "", "text"},
      {"CN", "not C", true, "0", "bool"},
      {"D", "D", true, "", "text"},
      {"DN", "not D", true, "0", "bool"},
      {"Y", "Y (var)", true, "", "text"},
      {"Z", "Z (object)", true, "", "text"},
      {"Q", "Q (scene)", true, "", "text"},
      {"QN", "QN (scene)", true, "", "text"}}},
    {"calendar", "Calendar", "calendar entry", true, true,
     {{"kind", "Kind", true, "calaction", "choice:calaction|calperiod"},
      {"id", "#", false, "", "text"},
      {"enabled", "On", true, "1", "bool"},
      {"date", "Date", true, "0000-01-01", "text"},
      {"time", "Time", true, "00:00", "text"},
      {"target", "Target", true, "object:0", "text"},
      {"value", "Value", true, "1", "text"},
      {"postprocess", "Post-process", true, "0", "bool"}}},
    {"astro", "Astro table", "astro day", false, false,
     {{"id", "Day", false, "", "text"}, {"sunrise", "Sunrise", true, "", "text"}, {"sunset", "Sunset", true, "", "text"}}},
    {"route", "Route table", "route entry", true, false,
     {{"kind", "Kind", true, "single", "choice:single|range"},
      {"begin", "Address / first", true, "1/0/1", "text"},
      {"end", "Last (range)", true, "", "text"}}},
};

const std::vector<std::string> kEditableLocation = {"timezone", "daylight", "latitude", "longitude"};

std::string trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool named(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

std::string nodeName(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

std::string nodeText(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

/// Every attribute and every child element's text of an item element, by
/// name; texts other than labels are trimmed.
Json itemFields(xmlNode* item) {
  Json fields = Json::object();
  for (xmlAttr* a = item->properties; a != nullptr; a = a->next) {
    const std::string name = reinterpret_cast<const char*>(a->name);
    const std::string value = nodeText(reinterpret_cast<xmlNode*>(a));
    fields[name] = name == "label" ? value : trim(value);
  }
  for (xmlNode* child = item->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (child->children != nullptr && child->children->type == XML_ELEMENT_NODE) continue;
    fields[nodeName(child)] = trim(nodeText(child));
  }
  return fields;
}

/// A row of `info`'s columns from the fields found, missing ones empty.
Json rowOf(const SectionInfo& info, const Json& fields) {
  Json row = Json::object();
  for (const ColumnInfo& column : info.columns) {
    auto found = fields.find(column.key);
    row[column.key] = found != fields.end() && found->is_string() ? found->get<std::string>() : std::string();
  }
  return row;
}

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

void readLogicModule(const SectionInfo& info, xmlNode* module, Json& rows) {
  Json fields = itemFields(module);
  for (const char* letter : {"A", "B", "C", "D"}) {
    fields[std::string(letter) + "N"] = "0";
    fields[letter] = "";
  }
  // A module without a delay unit is written with the unit other than
  // seconds, and so is every word other than "sec".
  fields["unit"] = "min";
  for (xmlNode* child = module->children; child != nullptr; child = child->next) {
    if (named(child, "delay")) {
      for (xmlNode* unit = child->children; unit != nullptr; unit = unit->next) {
        if (named(unit, "unit") && trim(nodeText(unit)) == "sec") fields["unit"] = "sec";
      }
    } else if (named(child, "inputs")) {
      for (xmlAttr* a = child->properties; a != nullptr; a = a->next) {
        const std::string name = reinterpret_cast<const char*>(a->name);
        if (name.empty() || name.find_first_of("ABCD") != 0) continue;
        const std::string letter = name.substr(0, 1);
        fields[letter] = trim(nodeText(reinterpret_cast<xmlNode*>(a)));
        fields[letter + "N"] = name.size() > 1 && name[1] == 'N' ? "1" : "0";
      }
    } else if (named(child, "outputs")) {
      for (const char* output : {"Y", "Z", "Q", "QN"}) fields[output] = trim(attribute(child, output));
    }
  }
  rows.push_back(rowOf(info, fields));
}

std::optional<DocumentKind> guessFromSections(const Json& model) {
  const Json& sections = model["sections"];
  if (sections.contains("route") && !sections.contains("objects") && !sections.contains("schedules")) {
    return DocumentKind::Route;
  }
  // A schedules document may carry objects (they resolve the targets), but
  // no other section and no location.
  const bool location = model.contains("location") && !model["location"].empty();
  if (sections.contains("schedules") && !location && !sections.contains("scenes") && !sections.contains("events") &&
      !sections.contains("logic") && !sections.contains("calendar") && !sections.contains("periods")) {
    return DocumentKind::Schedules;
  }
  return DocumentKind::Config;
}

std::string text(const Json& row, const char* key) {
  auto found = row.find(key);
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void attr(std::ostream& out, const char* name, const std::string& value) {
  out << ' ' << name << "=\"" << xmlEscape(value) << '"';
}

void element(std::ostream& out, const char* name, const std::string& value) {
  out << '<' << name << '>' << xmlEscape(value) << "</" << name << ">\n";
}

void writeGatewayStart(std::ostream& out, const Json& model) {
  const Json& gateway = model.contains("gateway") ? model["gateway"] : Json::object();
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gateway";
  attr(out, "name", text(gateway, "name"));
  attr(out, "ip", text(gateway, "ip"));
  attr(out, "port", text(gateway, "port"));
  out << ">\n";
}

void writeObjects(std::ostream& out, const Json& rows, bool withLabels) {
  out << "<objects>\n";
  for (const Json& row : rows) {
    out << "<object";
    attr(out, "id", text(row, "id"));
    attr(out, "type", text(row, "type"));
    if (withLabels) attr(out, "label", text(row, "label"));
    out << " />\n";
  }
  out << "</objects>\n";
}

void writeSchedules(std::ostream& out, const Json& rows) {
  out << "<schedules>\n";
  for (const Json& row : rows) {
    out << "<schedule";
    for (const char* key : {"id", "period", "astro", "enabled", "postprocess"}) attr(out, key, text(row, key));
    out << ">\n";
    for (const char* key : {"target", "time", "dow", "value"}) element(out, key, text(row, key));
    out << "</schedule>\n";
  }
  out << "</schedules>\n";
}

void writeConfigSections(std::ostream& out, const Json& model) {
  const Json& location = model.contains("location") ? model["location"] : Json::object();
  out << "<location>\n";
  for (const std::string& key : kEditableLocation) {
    if (location.contains(key)) element(out, key.c_str(), text(location, key.c_str()));
  }
  out << "</location>\n";
  writeObjects(out, sectionRows(model, "objects"), true);
  out << "<periods>\n";
  for (const Json& row : sectionRows(model, "periods")) {
    out << "<period";
    attr(out, "id", text(row, "id"));
    attr(out, "label", text(row, "label"));
    out << " />\n";
  }
  out << "</periods>\n<astro>\n";
  for (const Json& row : sectionRows(model, "astro")) {
    out << "<day";
    for (const char* key : {"id", "sunrise", "sunset"}) attr(out, key, text(row, key));
    out << " />\n";
  }
  out << "</astro>\n";
  writeSchedules(out, sectionRows(model, "schedules"));
  out << "<calendar>\n";
  for (const Json& row : sectionRows(model, "calendar")) {
    if (text(row, "kind") == "calperiod") {
      out << "<calperiod";
      for (const char* key : {"id", "date", "target", "enabled"}) attr(out, key, text(row, key));
      out << " />\n";
    } else {
      out << "<calaction";
      for (const char* key : {"id", "enabled", "postprocess"}) attr(out, key, text(row, key));
      out << ">\n";
      for (const char* key : {"target", "date", "time", "value"}) element(out, key, text(row, key));
      out << "</calaction>\n";
    }
  }
  out << "</calendar>\n<scenes>\n";
  bool open = false;
  std::string current;
  for (const Json& row : sectionRows(model, "scenes")) {
    const std::string scene = text(row, "scene");
    if (!open || scene != current) {
      if (open) out << "</scene>\n";
      out << "<scene";
      attr(out, "id", scene);
      out << ">\n";
      open = true;
      current = scene;
    }
    out << "<part";
    attr(out, "enabled", text(row, "enabled"));
    out << ">\n";
    element(out, "target", text(row, "target"));
    element(out, "value", text(row, "value"));
    out << "</part>\n";
  }
  if (open) out << "</scene>\n";
  out << "</scenes>\n<events>\n";
  for (const Json& row : sectionRows(model, "events")) {
    out << "<event";
    attr(out, "id", text(row, "id"));
    attr(out, "enabled", text(row, "enabled"));
    out << ">\n";
    for (const char* key : {"source", "condition", "value", "store", "action"}) element(out, key, text(row, key));
    out << "</event>\n";
  }
  out << "</events>\n<logic>\n";
  for (const Json& row : sectionRows(model, "logic")) {
    out << "<module";
    attr(out, "id", text(row, "id"));
    attr(out, "enabled", text(row, "enabled"));
    out << ">\n";
    element(out, "outmode", text(row, "outmode"));
    element(out, "function", text(row, "function"));
    out << "<delay><unit>" << (text(row, "unit") == "sec" ? "sec" : "min") << "</unit></delay>\n";
    out << "<inputs";
    for (const std::string letter : {"A", "B", "C", "D"}) {
      const std::string name = text(row, (letter + "N").c_str()) == "1" ? letter + "N" : letter;
      attr(out, name.c_str(), text(row, letter.c_str()));
    }
    out << " />\n<outputs";
    for (const char* key : {"Y", "Z", "Q", "QN"}) attr(out, key, text(row, key));
    out << " />\n</module>\n";
  }
  out << "</logic>\n";
}

void writeRoute(std::ostream& out, const Json& model) {
  const Json& route = model.contains("route") ? model["route"] : Json::object();
  out << "<route_table";
  attr(out, "order", text(route, "order"));
  attr(out, "mca", text(route, "mca"));
  out << ">\n";
  for (const Json& row : sectionRows(model, "route")) {
    if (text(row, "kind") == "range") {
      out << "<range";
      attr(out, "begin", text(row, "begin"));
      attr(out, "end", text(row, "end"));
    } else {
      out << "<single";
      attr(out, "adr", text(row, "begin"));
    }
    out << " />\n";
  }
  out << "</route_table>\n";
}

}  // namespace

std::string_view kindWord(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Config: return "config";
    case DocumentKind::Schedules: return "schedules";
    case DocumentKind::Route: return "route";
  }
  return "config";
}

std::optional<DocumentKind> kindFromWord(std::string_view word) {
  if (word == "config") return DocumentKind::Config;
  if (word == "schedules") return DocumentKind::Schedules;
  if (word == "route") return DocumentKind::Route;
  return std::nullopt;
}

const std::vector<SectionInfo>& sectionTable() { return kSections; }

const SectionInfo* findSection(std::string_view key) {
  for (const SectionInfo& info : kSections) {
    if (key == info.key) return &info;
  }
  return nullptr;
}

const std::vector<std::string>& editableLocationKeys() { return kEditableLocation; }

Json schemaJson() {
  Json sections = Json::array();
  for (const SectionInfo& info : kSections) {
    Json columns = Json::array();
    for (const ColumnInfo& column : info.columns) {
      columns.push_back({{"key", column.key},
                         {"title", column.title},
                         {"editable", column.editable},
                         {"initial", column.initial},
                         {"editor", column.editor}});
    }
    sections.push_back({{"key", info.key},
                        {"title", info.title},
                        {"item", info.itemWord},
                        {"rowsEditable", info.rowsEditable},
                        {"positional", info.positional},
                        {"columns", columns}});
  }
  return {{"sections", sections}, {"editableLocation", kEditableLocation}};
}

const Json& sectionRows(const Json& model, std::string_view key) {
  static const Json kEmpty = Json::array();
  auto sections = model.find("sections");
  if (sections == model.end() || !sections->is_object()) return kEmpty;
  auto rows = sections->find(std::string(key));
  return rows != sections->end() && rows->is_array() ? *rows : kEmpty;
}

Json renumbered(const Json& model) {
  Json copy = model;
  if (!copy.contains("sections") || !copy["sections"].is_object()) return copy;
  for (const SectionInfo& info : kSections) {
    if (!info.positional || !copy["sections"].contains(info.key)) continue;
    Json& rows = copy["sections"][info.key];
    if (!rows.is_array()) continue;
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i]["id"] = std::to_string(i);
  }
  return copy;
}

DocumentRead readDocument(std::string_view xml, std::optional<DocumentKind> kind) {
  DocumentRead result;
  const DocumentCheck check = checkDocument(xml);
  if (!check.wellFormed) {
    result.line = check.line;
    result.column = check.column;
    result.message = check.message;
    return result;
  }
  DocPtr doc;
  {
    QuietErrorScope quiet;
    doc.reset(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  }
  if (!doc) {
    result.message = "the document cannot be read";
    return result;
  }
  if (doc->intSubset != nullptr) {
    result.message = "the document has a DOCTYPE declaration; gateway documents have none";
    return result;
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) {
    result.message = "the document has no element";
    return result;
  }
  Json model = Json::object();
  Json gateway = {{"name", attribute(root, "name")},
                  {"ip", trim(attribute(root, "ip"))},
                  {"port", trim(attribute(root, "port"))},
                  {"serial", trim(attribute(root, "serial"))},
                  {"stamp", trim(attribute(root, "stamp"))},
                  {"firmware", trim(attribute(root, "firmware"))}};
  Json location = Json::object();
  Json constraints = Json::object();
  Json sections = Json::object();
  for (xmlNode* section = root->children; section != nullptr; section = section->next) {
    if (section->type != XML_ELEMENT_NODE) continue;
    const std::string name = nodeName(section);
    if (name == "firmware") {
      gateway["firmware"] = trim(nodeText(section));
    } else if (name == "location" || name == "constraints") {
      Json& target = name == "location" ? location : constraints;
      for (xmlNode* child = section->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) target[nodeName(child)] = trim(nodeText(child));
      }
    } else if (name == "route_table") {
      const SectionInfo& info = *findSection("route");
      model["route"] = {{"order", trim(attribute(section, "order"))}, {"mca", trim(attribute(section, "mca"))}};
      Json rows = Json::array();
      for (xmlNode* item = section->children; item != nullptr; item = item->next) {
        if (named(item, "single")) {
          rows.push_back(rowOf(info, {{"kind", "single"}, {"begin", trim(attribute(item, "adr"))}}));
        } else if (named(item, "range")) {
          rows.push_back(rowOf(info, {{"kind", "range"},
                                      {"begin", trim(attribute(item, "begin"))},
                                      {"end", trim(attribute(item, "end"))}}));
        }
      }
      sections["route"] = rows;
    } else if (name == "scenes") {
      const SectionInfo& info = *findSection("scenes");
      Json rows = Json::array();
      for (xmlNode* scene = section->children; scene != nullptr; scene = scene->next) {
        if (!named(scene, "scene")) continue;
        const std::string number = trim(attribute(scene, "id"));
        for (xmlNode* part = scene->children; part != nullptr; part = part->next) {
          if (!named(part, "part")) continue;
          Json fields = itemFields(part);
          fields["scene"] = number;
          rows.push_back(rowOf(info, fields));
        }
      }
      sections["scenes"] = rows;
    } else if (const SectionInfo* info = findSection(name); info != nullptr && name != "route") {
      Json rows = Json::array();
      for (xmlNode* item = section->children; item != nullptr; item = item->next) {
        if (item->type != XML_ELEMENT_NODE) continue;
        if (name == "logic") {
          if (named(item, "module")) readLogicModule(*info, item, rows);
          continue;
        }
        Json fields = itemFields(item);
        if (name == "calendar") {
          if (!named(item, "calaction") && !named(item, "calperiod")) continue;
          fields["kind"] = nodeName(item);
        }
        rows.push_back(rowOf(*info, fields));
      }
      sections[name] = rows;
    }
  }
  model["gateway"] = gateway;
  model["location"] = location;
  model["constraints"] = constraints;
  model["sections"] = sections;
  const DocumentKind what = kind ? *kind : *guessFromSections(model);
  if (!model.contains("route")) model["route"] = nullptr;
  model["what"] = std::string(kindWord(what));
  result.model = std::move(model);
  result.ok = true;
  return result;
}

std::string writeDocument(const Json& model, DocumentKind kind, const Json* objects) {
  std::ostringstream out;
  writeGatewayStart(out, model);
  switch (kind) {
    case DocumentKind::Config:
      writeConfigSections(out, model);
      break;
    case DocumentKind::Schedules:
      if (objects != nullptr && objects->is_array()) writeObjects(out, *objects, false);
      writeSchedules(out, sectionRows(model, "schedules"));
      break;
    case DocumentKind::Route:
      writeRoute(out, model);
      break;
  }
  out << "</gateway>\n";
  return out.str();
}

}  // namespace cemi
