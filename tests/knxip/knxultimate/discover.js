// Discovery and description of one KNXnet/IP endpoint with knxultimate,
// pinned to 127.0.0.1: prints one line per SEARCH_RESPONSE and per
// DESCRIPTION_RESPONSE it gets, as JSON, then exits.
//   node discover.js IP PORT [WINDOW_MS]
'use strict';
const ipHelper = require('knxultimate/build/util/ipAddressHelper');
// The client would put the machine's first non-loopback address into its
// HPAIs and bind there; every test packet stays on loopback.
ipHelper.getLocalAddress = () => '127.0.0.1';
const { KNXClient } = require('knxultimate');

const [ip, portText, windowText] = process.argv.slice(2);
const port = Number(portText);
const windowMs = Number(windowText || 1500);

function describe(kind, host, info, families) {
  const out = {
    kind,
    host,
    name: info.name,
    address: info.formattedAddress,
    serial: Buffer.from(info.serialNumber).toString('hex'),
    mac: Buffer.from(info.macAddress).toString('hex'),
    medium: info.medium,
    families: families ? [...families.services.keys()].sort((a, b) => a - b) : [],
  };
  console.log(JSON.stringify(out));
}

async function main() {
  const client = new KNXClient({ ipAddr: ip, ipPort: port, hostProtocol: 'TunnelUDP', loglevel: 'disable' });
  client.on('discover', (host, header, response) =>
    describe('search', host, response.deviceInfo, response.serviceFamilies));
  client.on('error', () => {});
  client.startDiscovery();
  await new Promise((resolve) => setTimeout(resolve, windowMs));
  client.stopDiscovery();
  await client.Disconnect().catch(() => {});
  const descriptions = await KNXClient.getGatewayDescription(ip, port, windowMs);
  for (const d of descriptions) describe('description', `${ip}:${port}`, d.deviceInfo, d.serviceFamilies);
  process.exit(0);
}

main().catch((error) => {
  console.error(error && error.stack ? error.stack : String(error));
  process.exit(1);
});
