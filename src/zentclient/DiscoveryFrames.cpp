#include "DiscoveryFrames.h"

#include <cstring>

#include "ZentFrame.h"

namespace tovik {

std::vector<PropertyRecord> discoveryInfoRecords(std::uint32_t handle) {
  return {
      {6, 0x8002, handle, 0xA002}, {18, 0x8000, 0, 0xA000}, {18, 0x8000, 0, 0xA001},
      {18, 0x8000, 0, 0xA002},     {18, 0x8000, 0, 0xA003}, {6, 0x8002, handle, 0xA003},
      {18, 0x8001, 0, 0xA000},     {18, 0x8001, 0, 0xA001}, {18, 0x8001, 0, 0xA002},
      {18, 0x8001, 0, 0xA003},     {18, 0x8001, 0, 0xA004}, {18, 0x8001, 0, 0xA005},
      {18, 0x8001, 0, 0xA006},     {18, 0x8001, 0, 0xA008}, {18, 0x8001, 0, 0xA007},
      {18, 0x8001, 0, 0xA009},
  };
}

int writeDiscOpenReq(CStc& out, const DiscOpenReq& frame) {
  if (int rc = beginFrame(out, DISC_OPEN_REQ, 8); rc != 0) return rc;
  if (int rc = encodeField(out, FT_INT32, frame.itemId); rc != 0) return rc;
  return encodeField(out, FT_UINT32, frame.searchParameter);
}

int readDiscOpenReq(CStc& body, DiscOpenReq& frame) {
  if (int rc = decodeField(body, FT_INT32, frame.itemId); rc != 0) return rc;
  return decodeField(body, FT_UINT32, frame.searchParameter);
}

int writeDiscDeviceFound(CStc& out, const DiscDeviceFound& frame) {
  if (int rc = beginFrame(out, DISC_DEVICE_FOUND, 8); rc != 0) return rc;
  if (int rc = encodeField(out, FT_UINT32, frame.channel); rc != 0) return rc;
  return encodeField(out, FT_UINT32, frame.handle);
}

int readDiscDeviceFound(CStc& body, DiscDeviceFound& frame) {
  if (int rc = decodeField(body, FT_UINT32, frame.channel); rc != 0) return rc;
  return decodeField(body, FT_UINT32, frame.handle);
}

int writeDiscInfoReq(CStc& out, const DiscInfoReq& frame) {
  if (int rc = beginFrame(out, DISC_INFO_REQ, 4 + std::size_t{fieldSize(FT_RECORDS, frame.records)}); rc != 0)
    return rc;
  if (int rc = encodeField(out, FT_UINT32, frame.itemId); rc != 0) return rc;
  return encodeField(out, FT_RECORDS, frame.records);
}

int readDiscInfoReq(CStc& body, DiscInfoReq& frame) {
  if (int rc = decodeField(body, FT_UINT32, frame.itemId); rc != 0) return rc;
  return decodeField(body, FT_RECORDS, frame.records);
}

int writeDiscInfoRes(CStc& out, const DiscInfoRes& frame) {
  const bool success = frame.result == 0;
  const std::size_t body = 8 + (success ? std::size_t{fieldSize(FT_VALUES, frame.values)} : 0);
  if (int rc = beginFrame(out, DISC_INFO_RES, body); rc != 0) return rc;
  if (int rc = encodeField(out, FT_UINT32, frame.itemId); rc != 0) return rc;
  if (int rc = encodeField(out, FT_INT32, frame.result); rc != 0) return rc;
  return success ? writeTypedValues(out, frame.values) : 0;
}

int readDiscInfoRes(CStc& body, DiscInfoRes& frame) {
  if (int rc = decodeField(body, FT_UINT32, frame.itemId); rc != 0) return rc;
  if (int rc = decodeField(body, FT_INT32, frame.result); rc != 0) return rc;
  if (frame.result != 0) return 0;
  return decodeField(body, FT_VALUES, frame.values);
}

std::vector<CVTListEntry> discoveryInfoValues(const CHPAIUDP& endpoint, const DeviceDib& device) {
  return {
      CVTListEntry::scalar(FT_UINT8, 0),
      CVTListEntry::scalar(FT_UINT8, endpoint.structureLength),
      CVTListEntry::scalar(FT_UINT8, CHPAI::kIPv4Udp),
      CVTListEntry::ipAddress(endpoint.address),
      CVTListEntry::port(endpoint.port),
      CVTListEntry::scalar(FT_UINT8, 0),
      CVTListEntry::scalar(FT_UINT8, device.structureLength),
      CVTListEntry::scalar(FT_UINT8, 1),
      CVTListEntry::scalar(FT_UINT8, device.medium),
      CVTListEntry::scalar(FT_UINT8, device.deviceStatus),
      CVTListEntry::scalar(FT_UINT16, device.individualAddress.raw()),
      CVTListEntry::scalar(FT_UINT16, device.projectInstallationId),
      CVTListEntry::byteArray(device.serialNumber),
      CVTListEntry::ipAddress(device.routingMulticast),
      CVTListEntry::byteArray(device.macAddress),
      CVTListEntry::string(device.friendlyName),
  };
}

namespace {

bool isByteArray(const CVTListEntry& v) { return v.tag() == FT_ARRAY && v.array.elementType() == FT_UINT8; }

std::unique_ptr<CHPAI> endpointFrom(const std::vector<CVTListEntry>& v) {
  if (v.size() < 5) return nullptr;
  if (v[1].tag() != FT_UINT8 || v[2].tag() != FT_UINT8 || v[2].number != 1 || v[3].tag() != FT_IPADDR ||
      v[4].tag() != FT_PORT)
    return nullptr;
  auto endpoint = std::make_unique<CHPAIUDP>();
  std::memcpy(&endpoint->address, v[3].raw.data(), 4);
  std::memcpy(&endpoint->port, v[4].raw.data(), 2);
  return endpoint;
}

std::unique_ptr<DeviceDib> deviceFrom(const std::vector<CVTListEntry>& v) {
  if (v.size() < 16) return nullptr;
  if (v[6].tag() != FT_UINT8 || v[7].tag() != FT_UINT8 || v[7].number != 1 || v[8].tag() != FT_UINT8 ||
      v[9].tag() != FT_UINT8 || (v[10].tag() != FT_UINT16 && v[10].tag() != FT_EMPTY) ||
      v[11].tag() != FT_UINT16 || !isByteArray(v[12]) || v[13].tag() != FT_IPADDR || !isByteArray(v[14]) ||
      v[15].tag() != FT_STRING)
    return nullptr;
  auto device = std::make_unique<DeviceDib>();
  device->structureLength = static_cast<std::uint8_t>(v[6].number);
  device->descriptionType = 1;
  device->medium = static_cast<std::uint8_t>(v[8].number);
  device->deviceStatus = static_cast<std::uint8_t>(v[9].number);
  device->individualAddress.setRaw(v[10].tag() == FT_UINT16 ? static_cast<std::uint16_t>(v[10].number) : 0);
  device->projectInstallationId = static_cast<std::uint16_t>(v[11].number);
  device->serialNumber = v[12].array.bytes();
  std::memcpy(&device->routingMulticast, v[13].raw.data(), 4);
  device->macAddress = v[14].array.bytes();
  device->friendlyName = v[15].text;
  return device;
}

}  // namespace

CDiscoveryItem discoveryItemFromValues(const std::vector<CVTListEntry>& values) {
  return CDiscoveryItem(endpointFrom(values), deviceFrom(values));
}

}  // namespace tovik
