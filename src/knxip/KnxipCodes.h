/// Every KNXnet/IP number of this project: service type ids, status codes
/// (with their names in a table beside them), structure types, host
/// protocols, connection types, service families, search request
/// parameters, the well-known port and group, the time-outs, and the result
/// codes of this library's readers and writers. All wire values are
/// big-endian on the wire.
#pragma once

#include <chrono>
#include <cstdint>

namespace knxip {

// Header.
constexpr std::uint8_t HDR_LENGTH = 0x06;   // size of the frame header, its first byte
constexpr std::uint8_t HDR_VERSION = 0x10;  // protocol version 1.0, its second byte

// Service type ids (high byte: service family).
constexpr std::uint16_t SVC_SEARCH_REQ = 0x0201;       // client -> multicast/unicast: who is there
constexpr std::uint16_t SVC_SEARCH_RES = 0x0202;       // server -> discovery endpoint: control HPAI + DIBs
constexpr std::uint16_t SVC_DESCRIPTION_REQ = 0x0203;  // client -> server control endpoint
constexpr std::uint16_t SVC_DESCRIPTION_RES = 0x0204;  // server -> client: DIBs
constexpr std::uint16_t SVC_CONNECT_REQ = 0x0205;      // client -> server: open a connection
constexpr std::uint16_t SVC_CONNECT_RES = 0x0206;      // server -> client: channel, status, data HPAI, CRD
constexpr std::uint16_t SVC_CONNSTATE_REQ = 0x0207;    // client -> server: heartbeat
constexpr std::uint16_t SVC_CONNSTATE_RES = 0x0208;    // server -> client: heartbeat answer
constexpr std::uint16_t SVC_DISCONNECT_REQ = 0x0209;   // either side: close a connection
constexpr std::uint16_t SVC_DISCONNECT_RES = 0x020A;   // either side: connection closed
constexpr std::uint16_t SVC_SEARCH_REQ_EXT = 0x020B;   // client: search with parameters (SRPs)
constexpr std::uint16_t SVC_SEARCH_RES_EXT = 0x020C;   // server: answer to an extended search
constexpr std::uint16_t SVC_DEVCFG_REQ = 0x0310;       // either side: one cEMI management frame
constexpr std::uint16_t SVC_DEVCFG_ACK = 0x0311;       // either side: receipt of a DEVCFG_REQ

// Status codes (KNXnet/IP level); texts in statusText().
constexpr std::uint8_t ST_NO_ERROR = 0x00;               // E_NO_ERROR
constexpr std::uint8_t ST_HOST_PROTOCOL_TYPE = 0x01;     // E_HOST_PROTOCOL_TYPE: host protocol not supported
constexpr std::uint8_t ST_VERSION_NOT_SUPPORTED = 0x02;  // E_VERSION_NOT_SUPPORTED
constexpr std::uint8_t ST_SEQUENCE_NUMBER = 0x04;        // E_SEQUENCE_NUMBER: out-of-order sequence counter
constexpr std::uint8_t ST_CONNECTION_ID = 0x21;          // E_CONNECTION_ID: no such channel
constexpr std::uint8_t ST_CONNECTION_TYPE = 0x22;        // E_CONNECTION_TYPE: connection type not supported
constexpr std::uint8_t ST_CONNECTION_OPTION = 0x23;      // E_CONNECTION_OPTION: option not supported
constexpr std::uint8_t ST_NO_MORE_CONNECTIONS = 0x24;    // E_NO_MORE_CONNECTIONS: server is full
constexpr std::uint8_t ST_NO_MORE_UNIQUE_CONNECTIONS = 0x25;  // E_NO_MORE_UNIQUE_CONNECTIONS
constexpr std::uint8_t ST_DATA_CONNECTION = 0x26;        // E_DATA_CONNECTION: data connection fault
constexpr std::uint8_t ST_KNX_CONNECTION = 0x27;         // E_KNX_CONNECTION: KNX side fault
constexpr std::uint8_t ST_TUNNELING_LAYER = 0x29;        // E_TUNNELING_LAYER: layer not supported

/// One status code and its name.
struct StatusName {
  std::uint8_t code;
  const char* name;
};
constexpr StatusName kStatusNames[] = {
    {ST_NO_ERROR, "E_NO_ERROR"},
    {ST_HOST_PROTOCOL_TYPE, "E_HOST_PROTOCOL_TYPE"},
    {ST_VERSION_NOT_SUPPORTED, "E_VERSION_NOT_SUPPORTED"},
    {ST_SEQUENCE_NUMBER, "E_SEQUENCE_NUMBER"},
    {ST_CONNECTION_ID, "E_CONNECTION_ID"},
    {ST_CONNECTION_TYPE, "E_CONNECTION_TYPE"},
    {ST_CONNECTION_OPTION, "E_CONNECTION_OPTION"},
    {ST_NO_MORE_CONNECTIONS, "E_NO_MORE_CONNECTIONS"},
    {ST_NO_MORE_UNIQUE_CONNECTIONS, "E_NO_MORE_UNIQUE_CONNECTIONS"},
    {ST_DATA_CONNECTION, "E_DATA_CONNECTION"},
    {ST_KNX_CONNECTION, "E_KNX_CONNECTION"},
    {ST_TUNNELING_LAYER, "E_TUNNELING_LAYER"},
};
/// The name of a status code; "E_UNKNOWN" for a code not in the table.
constexpr const char* statusText(std::uint8_t code) {
  for (const StatusName& s : kStatusNames) {
    if (s.code == code) return s.name;
  }
  return "E_UNKNOWN";
}

// Structure lengths.
constexpr std::uint8_t HPAI_LENGTH = 0x08;          // host protocol address information
constexpr std::uint8_t CONNHDR_LENGTH = 0x04;       // connection header
constexpr std::uint8_t DIB_DEVICE_INFO_LENGTH = 0x36;    // 54: DEVICE_INFO DIB
constexpr std::uint8_t DIB_IP_CONFIG_LENGTH = 0x10;      // 16: IP_CONFIG DIB
constexpr std::uint8_t DIB_IP_CUR_CONFIG_LENGTH = 0x14;  // 20: IP_CUR_CONFIG DIB
constexpr std::uint8_t DEVICE_NAME_LENGTH = 0x1E;        // 30: friendly name field, zero-padded

// Description information block (DIB) types.
constexpr std::uint8_t DIB_DEVICE_INFO = 0x01;     // medium, status, address, serial, MAC, name
constexpr std::uint8_t DIB_SUPP_SVC = 0x02;        // supported service families and versions
constexpr std::uint8_t DIB_IP_CONFIG = 0x03;       // configured IP settings
constexpr std::uint8_t DIB_IP_CUR_CONFIG = 0x04;   // current IP settings
constexpr std::uint8_t DIB_KNX_ADDRESSES = 0x05;   // individual addresses
constexpr std::uint8_t DIB_MFR_DATA = 0xFE;        // manufacturer data (skipped)

// Host protocols of an HPAI.
constexpr std::uint8_t HP_IPV4_UDP = 0x01;  // IPv4 over UDP
constexpr std::uint8_t HP_IPV4_TCP = 0x02;  // IPv4 over TCP

// Connection types (CRI / CRD).
constexpr std::uint8_t CT_DEVICE_MGMT = 0x03;  // device management (cEMI local management)
constexpr std::uint8_t CT_TUNNEL = 0x04;       // tunnelling
constexpr std::uint8_t CT_REMLOG = 0x06;       // remote logging
constexpr std::uint8_t CT_REMCONF = 0x07;      // remote configuration
constexpr std::uint8_t CT_OBJSVR = 0x08;       // object server

// Service families (SUPP_SVC_FAMILIES DIB, select-by-service SRP).
constexpr std::uint8_t SF_CORE = 0x02;         // core services
constexpr std::uint8_t SF_DEVICE_MGMT = 0x03;  // device management
constexpr std::uint8_t SF_TUNNELLING = 0x04;   // tunnelling
constexpr std::uint8_t SF_ROUTING = 0x05;      // routing
constexpr std::uint8_t SF_REMLOG = 0x06;       // remote logging
constexpr std::uint8_t SF_REMCONF = 0x07;      // remote diagnosis and configuration
constexpr std::uint8_t SF_OBJSVR = 0x08;       // object server
constexpr std::uint8_t SF_SECURITY = 0x09;     // security

// Search request parameters (SRP) of SEARCH_REQUEST_EXT.
constexpr std::uint8_t SRP_MANDATORY = 0x80;   // type bit: the server must satisfy it or stay silent
constexpr std::uint8_t SRP_TYPE_MASK = 0x7F;   // type bits
constexpr std::uint8_t SRP_PROG_MODE = 0x01;   // select devices in programming mode; no data
constexpr std::uint8_t SRP_MAC = 0x02;         // select by MAC address; 6 bytes
constexpr std::uint8_t SRP_SERVICE = 0x03;     // select by service family; family id, minimum version
constexpr std::uint8_t SRP_DIBS = 0x04;        // request DIBs; DIB type codes, 0-padded to even length

// KNX media (DEVICE_INFO).
constexpr std::uint8_t MEDIUM_TP1 = 0x02;  // twisted pair
constexpr std::uint8_t MEDIUM_PL110 = 0x04;  // power line 110
constexpr std::uint8_t MEDIUM_RF = 0x10;   // radio
constexpr std::uint8_t MEDIUM_IP = 0x20;   // KNX IP
constexpr std::uint8_t DEVSTATUS_PROG_MODE = 0x01;  // device status bit: programming mode

// Well-known endpoint.
constexpr std::uint16_t KNXIP_PORT = 0x0E57;             // 3671: UDP and TCP port
constexpr std::uint32_t KNXIP_MULTICAST = 0xE000170C;    // 224.0.23.12: search and routing group

// Time-outs and repeats (decimal milliseconds: they never travel on the wire).
using Millis = std::chrono::milliseconds;
constexpr Millis TO_CONNECT{10000};         // client waits this long for CONNECT_RESPONSE
constexpr Millis TO_CONNSTATE{10000};       // client waits this long for CONNECTIONSTATE_RESPONSE
constexpr Millis TO_HEARTBEAT{60000};       // client sends CONNECTIONSTATE_REQUEST this often
constexpr Millis TO_ALIVE{120000};          // server drops a connection with no heartbeat this long
constexpr Millis TO_DEVCFG_ACK{10000};      // sender waits this long for DEVICE_CONFIGURATION_ACK
constexpr Millis TO_DISCONNECT{10000};      // closing side waits this long for DISCONNECT_RESPONSE
constexpr int MAX_DEVCFG_REPEATS = 3;       // unacknowledged DEVCFG_REQ: repeats before giving up
constexpr int MAX_CONNSTATE_REPEATS = 3;    // unanswered heartbeat: repeats before the connection is lost
constexpr int MAX_CONNECTIONS = 4;          // device management connections a simulated gateway accepts

// Result codes of this library's readers and writers (0 = success); texts in errorText().
constexpr int ERR_SPACE = 1;            // the cursor ran out (a body, structure or buffer too short)
constexpr int ERR_HEADER_LENGTH = 2;    // header length byte is not 0x06
constexpr int ERR_VERSION = 3;          // protocol version is not 0x10
constexpr int ERR_TOTAL_LENGTH = 4;     // total length does not match the datagram
constexpr int ERR_STRUCT_LENGTH = 5;    // a structure's length byte is wrong for its type
constexpr int ERR_HOST_PROTOCOL = 6;    // HPAI host protocol unknown or TCP with an address
constexpr int ERR_SERVICE = 7;          // the frame is not the service the reader reads
constexpr int ERR_TRAILING = 8;         // bytes left over after the body's last structure
constexpr int ERR_DIB_MISSING = 9;      // DEVICE_INFO or SUPP_SVC_FAMILIES absent
constexpr int ERR_CEMI = 10;            // cEMI frame empty or cut short
constexpr int ERR_VALUE = 11;           // a field's value cannot be written (name too long, ...)

/// One result code and its text.
struct ErrorName {
  int code;
  const char* text;
};
constexpr ErrorName kErrorNames[] = {
    {0, "ok"},
    {ERR_SPACE, "frame ends inside a field"},
    {ERR_HEADER_LENGTH, "wrong header length"},
    {ERR_VERSION, "wrong protocol version"},
    {ERR_TOTAL_LENGTH, "total length does not match the datagram"},
    {ERR_STRUCT_LENGTH, "wrong structure length"},
    {ERR_HOST_PROTOCOL, "wrong host protocol"},
    {ERR_SERVICE, "unexpected service"},
    {ERR_TRAILING, "trailing bytes"},
    {ERR_DIB_MISSING, "required DIB missing"},
    {ERR_CEMI, "cEMI frame cut short"},
    {ERR_VALUE, "value does not fit its field"},
};
/// The text of a result code; "unknown error" for a code not in the table.
constexpr const char* errorText(int code) {
  for (const ErrorName& e : kErrorNames) {
    if (e.code == code) return e.text;
  }
  return "unknown error";
}

}  // namespace knxip
