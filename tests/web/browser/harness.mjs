// Starts zentsim, qveibnetipd and qvweb on loopback ports chosen at run time,
// and Debian's Chromium through playwright-core; stops them all. Every wait
// is bounded. Work files live in build/qvweb-e2e, screenshots go to
// build/qvweb-screenshots.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const buildDir = path.resolve(process.env.QV_BUILD || path.join(here, '../../../build'));
export const screenshotDir = path.join(buildDir, 'qvweb-screenshots');

export const OFFICE = { name: 'Office', ip: '192.168.1.10', port: '3671' };
export const WORKSHOP = { name: 'Workshop', ip: '192.168.1.11', port: '3671' };

function simConfig(officeFault) {
  return [
    '[gateway]', `name = ${OFFICE.name}`, `ip = ${OFFICE.ip}`, 'content = sample',
    ...(officeFault ? ['fault-open = never'] : []),
    '[gateway]', `name = ${WORKSHOP.name}`, `ip = ${WORKSHOP.ip}`, 'firmware = 1.1.5', 'content = empty',
    'object = 1, Workshop light', '',
  ].join('\n');
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitFor(what, probe, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} did not come up within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

class Child {
  constructor(name, argv, workDir) {
    this.name = name;
    this.log = path.join(workDir, `${name}.log`);
    const out = fs.openSync(this.log, 'w');
    this.process = spawn(argv[0], argv.slice(1), { stdio: ['ignore', out, out], cwd: workDir });
    fs.closeSync(out);
    this.exited = new Promise((resolve) => this.process.once('exit', resolve));
  }

  text() { return fs.readFileSync(this.log, 'utf8'); }

  async stop() {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    this.process.kill('SIGTERM');
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

export class Stack {
  async start() {
    for (const exe of ['zentsim', 'qveibnetipd', 'qvweb']) {
      if (!fs.existsSync(path.join(buildDir, exe))) throw new Error(`${buildDir}/${exe} is missing; build first`);
    }
    fs.mkdirSync(path.join(buildDir, 'qvweb-e2e'), { recursive: true });
    this.dir = fs.mkdtempSync(path.join(buildDir, 'qvweb-e2e', 'run-'));
    fs.mkdirSync(screenshotDir, { recursive: true });
    this.simPort = await freePort();
    await this.startSim(false);
    this.servicePort = await freePort();
    this.service = new Child('qveibnetipd', [path.join(buildDir, 'qveibnetipd'), `cemiip=127.0.0.1:${this.servicePort}`,
      `czentip=127.0.0.1:${this.simPort}`, 'log=2'], this.dir);
    await waitFor('qveibnetipd', () => accepts(this.servicePort));
    this.web = new Child('qvweb', [path.join(buildDir, 'qvweb'), '--listen', '127.0.0.1:0',
      '--service', `127.0.0.1:${this.servicePort}`, '--data', path.join(this.dir, 'data')], this.dir);
    const match = await waitFor('qvweb', () => /serving http:\/\/127\.0\.0\.1:(\d+)\//.exec(this.web.text()));
    this.url = `http://127.0.0.1:${match[1]}/`;

    const profile = path.join(this.dir, 'chromium');
    for (const sub of ['tmp', 'config', 'cache']) fs.mkdirSync(path.join(profile, sub), { recursive: true });
    this.browser = await chromium.launch({
      executablePath: process.env.QV_CHROMIUM || '/usr/bin/chromium',
      args: ['--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
      env: { ...process.env, TMPDIR: path.join(profile, 'tmp'), XDG_CONFIG_HOME: path.join(profile, 'config'),
        XDG_CACHE_HOME: path.join(profile, 'cache'), HOME: profile },
      timeout: 30000,
    });
    return this;
  }

  /// (Re)starts zentsim on its port; with `officeFault` the Office gateway
  /// never answers the opening of a device session.
  async startSim(officeFault) {
    if (this.sim) await this.sim.stop();
    const config = path.join(this.dir, officeFault ? 'zentsim-fault.ini' : 'zentsim.ini');
    fs.writeFileSync(config, simConfig(officeFault));
    this.sim = new Child('zentsim', [path.join(buildDir, 'zentsim'), '--listen', `127.0.0.1:${this.simPort}`,
      '--config', config, '--search-time', '0.5'], this.dir);
    await waitFor('zentsim', () => /listening on 127\.0\.0\.1:/.test(this.sim.text()));
  }

  async stop() {
    if (this.browser) await this.browser.close().catch(() => {});
    for (const child of [this.web, this.service, this.sim]) if (child) await child.stop();
    if (this.dir && !process.env.QV_KEEP) fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
