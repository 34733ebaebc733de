// Helpers shared by qvweb's tests: the sample report (a real `get` report of
// zentsim's built-in gateway) read as a model.
#pragma once

#include <libxml/parser.h>

#include <string>

#include "CWebDocument.h"
#include "TestFiles.h"
#include "TestLoopback.h"

namespace qvwebtest {

inline std::string sampleReport() { return qvtest::readFile(std::string(QV_SOURCE_DIR) + "/tests/web/data/gateway-report.xml"); }

/// The sample report as the page receives it.
inline cemi::Json sampleModel() {
  xmlInitParser();
  cemi::DocumentRead read = cemi::readDocument(sampleReport(), cemi::DocumentKind::Config);
  return read.ok ? read.model : cemi::Json();
}

}  // namespace qvwebtest
