/// The versions kept under the data folder: every document read from a
/// gateway and every document written (or not written, when the write
/// failed), each as the XML document with a small JSON record beside it
/// (time stamp, gateway, kind). Layout: DATA/SITE/IP_PORT/ID.xml and ID.json,
/// every part of every path built from checked parts only. Each file is
/// written to a temporary file, flushed to disk and renamed, so a crash never
/// leaves half a file; a version exists once its record does.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CWebDocument.h"

namespace cemi {

struct VersionRecord {
  std::string id;        // "YYYYMMDD-HHMMSS-mmm-NNN", in time order
  std::string time;      // UTC, "YYYY-MM-DD HH:MM:SS"
  std::string kind;      // "read", "written" or "not written"
  std::string what;      // "config", "schedules" or "route"
  std::string site;      // the service's site name
  std::string name;      // the gateway's name
  std::string ip;        // the gateway's IPv4 address, dotted
  std::string port;      // the gateway's port, decimal
  std::string firmware;  // as read, when known
  std::string note;      // why a write failed, for "not written"
};

Json recordJson(const VersionRecord& record);

/// True for a site name: 1 to 32 letters, digits, '-' or '_'.
bool isSiteName(const std::string& name);
/// True for a version id as this store makes them.
bool isVersionId(const std::string& id);
/// The canonical dotted form of an IPv4 address and the decimal form of a
/// port from 1 to 65535; false when either is not one.
bool canonicalGateway(const std::string& ip, const std::string& port, std::string* ipOut, std::string* portOut);

class CWebVersions {
 public:
  /// `root` is the data folder; it is created (with its parents) on the
  /// first save.
  explicit CWebVersions(std::string root);
  CWebVersions(const CWebVersions&) = delete;
  CWebVersions& operator=(const CWebVersions&) = delete;

  /// Keeps `document` as a new version described by `record` (its id and
  /// time are set here and returned in `saved`). False with `error` set when
  /// the record names no valid site or gateway or a file cannot be written;
  /// nothing is left behind then.
  bool save(VersionRecord record, const std::string& document, VersionRecord* saved, std::string* error);

  /// The versions of one gateway, newest first.
  std::vector<VersionRecord> list(const std::string& site, const std::string& ip, const std::string& port) const;
  /// The gateways that have versions on a site, with the newest record of each.
  std::vector<VersionRecord> gateways(const std::string& site) const;

  /// One version's record and document.
  bool load(const std::string& site, const std::string& ip, const std::string& port, const std::string& id,
            VersionRecord* record, std::string* document) const;

  /// The newest version of a gateway of that kind and content, if any.
  std::optional<VersionRecord> newest(const std::string& site, const std::string& ip, const std::string& port,
                                      const std::string& kind, const std::string& what) const;

  const std::string& root() const { return root_; }

 private:
  std::string gatewayDirectory(const std::string& site, const std::string& ip, const std::string& port) const;
  std::string nextId();

  std::string root_;
  std::mutex idMutex_;       // guards lastStampMs_ and sequence_
  std::string lastStampMs_;  // the stamp of the last id given
  int sequence_ = 0;         // its sequence number, 0..999
};

/// Writes `data` to `path` whole or not at all: a temporary file beside it,
/// fsync, rename, then fsync of the folder. False with `error` set otherwise.
bool writeFileAtomically(const std::string& path, const std::string& data, std::string* error);

}  // namespace cemi
