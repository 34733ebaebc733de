// qvweb's page: find gateways, read a configuration (or its schedules or its
// route table), show and edit it as tables and a week chart, check it as you
// type, compare it with what the gateway held at the last read, write it and
// confirm it by reading it back; list, compare, download and restore the
// kept versions; take an XML file.

import { ApiError, getJson, operation, postJson } from './api.js';
import { el, nextId, renderSection, showIssues } from './table.js';
import { renderWeek } from './week.js';

const state = {
  schema: null,
  site: '',
  gateways: [],        // {name, ip, port, serial, firmware}
  gateway: null,       // the open gateway {name, ip, port}
  mode: 'config',      // what the open document holds: config, schedules or route
  docs: {},            // per mode: {base, edit}; base is the last read, edit what will be written
  tab: 'overview',
  issues: [],
  checkTimer: null,
  checkSerial: 0,
  pickedVersions: [],
};

const $ = (id) => document.getElementById(id);
const MODE_WORDS = { config: 'configuration', schedules: 'schedules', route: 'route table' };
const TABS = {
  config: ['overview', 'objects', 'variables', 'periods', 'schedules', 'week', 'scenes', 'events', 'logic', 'calendar', 'astro'],
  schedules: ['schedules', 'week'],
  route: ['route'],
};
const TAB_TITLES = { overview: 'Overview', week: 'Week chart' };

function clone(value) { return JSON.parse(JSON.stringify(value)); }
function sectionOf(key) { return state.schema.sections.find((s) => s.key === key); }
function current() { return state.docs[state.mode]; }

function showMessage(text, kind = 'error') {
  const box = $('message');
  box.hidden = !text;
  box.textContent = text || '';
  box.className = `message ${kind}`;
}

function failure(error) {
  if (error instanceof ApiError) return error.message;
  return `Something went wrong in the page: ${error.message}`;
}

// ---- gateways ------------------------------------------------------------

function gatewayKey(g) { return `${g.ip}:${g.port}`; }

function mergeGateway(found) {
  const known = state.gateways.find((g) => gatewayKey(g) === gatewayKey(found));
  if (known) Object.assign(known, Object.fromEntries(Object.entries(found).filter(([, v]) => v)));
  else state.gateways.push({ name: '', ip: '', port: '', serial: '', firmware: '', ...found });
}

function renderGateways() {
  const body = $('gateways').tBodies[0];
  body.replaceChildren();
  for (const g of state.gateways) {
    const open = el('button', { type: 'button', class: 'small', text: 'Open', 'aria-label': `Open ${g.name}` });
    open.addEventListener('click', () => openGateway(g));
    const tr = el('tr', { 'data-gateway': gatewayKey(g) });
    for (const value of [g.name, g.ip, g.port, g.serial, g.firmware]) tr.append(el('td', { text: value || '' }));
    tr.append(el('td', {}, open));
    if (state.gateway && gatewayKey(state.gateway) === gatewayKey(g)) tr.classList.add('selected');
    body.append(tr);
  }
  $('gateways-empty').hidden = state.gateways.length > 0;
}

async function search() {
  $('search').disabled = true;
  try {
    const result = await operation('Searching for gateways', () => postJson('/api/search', { site: state.site }));
    for (const g of result.gateways) mergeGateway(g);
    renderGateways();
    showMessage('');
    $('gateways-title').textContent = `Gateways (${result.gateways.length} found)`;
  } catch (error) {
    showMessage(failure(error));
    $('gateways-panel').scrollIntoView();
  } finally {
    $('search').disabled = false;
  }
}

function addGateway(event) {
  event.preventDefault();
  const form = event.target;
  const g = { name: form.name.value.trim(), ip: form.ip.value.trim(), port: form.port.value.trim() };
  if (!/^\d{1,3}(\.\d{1,3}){3}$/.test(g.ip) || !/^\d{1,5}$/.test(g.port) || !g.name || g.name.includes(':')) {
    showMessage('A gateway needs a name (without ":"), an IPv4 address and a port.');
    return;
  }
  mergeGateway(g);
  renderGateways();
  form.reset();
  form.port.value = '3671';
}

function openGateway(g) {
  state.gateway = { name: g.name, ip: g.ip, port: g.port };
  state.docs = {};
  state.mode = 'config';
  state.issues = [];
  $('gateway-panel').hidden = false;
  $('gateway-title').textContent = `${g.name} – ${g.ip}:${g.port}`;
  showMessage('');
  renderGateways();
  renderDocument();
  loadVersions();
}

// ---- reading and the document view --------------------------------------

async function read(mode) {
  const g = state.gateway;
  try {
    const result = await operation(`Reading the ${MODE_WORDS[mode]} of ${g.name}`, () =>
      postJson('/api/read', { site: state.site, name: g.name, ip: g.ip, port: g.port, what: mode }));
    state.mode = mode;
    state.docs[mode] = { base: result.document, edit: clone(result.document) };
    if (mode === 'config') {
      mergeGateway({ ...g, firmware: result.document.gateway.firmware, serial: result.document.gateway.serial });
      renderGateways();
    }
    if (!TABS[mode].includes(state.tab)) state.tab = TABS[mode][0];
    state.issues = [];
    showMessage(result.warning || '', 'info');
    renderDocument();
    scheduleCheck();
    loadVersions();
  } catch (error) {
    showMessage(failure(error));
  }
}

function renderDocument() {
  const doc = current();
  $('mode').textContent = doc ? `Showing the ${MODE_WORDS[state.mode]}` : 'Nothing read yet';
  $('write').disabled = !doc || state.issues.length > 0;
  $('write').textContent = doc && state.mode !== 'config' ? `Write ${MODE_WORDS[state.mode]} to gateway` : 'Write to gateway';
  const tabs = $('tabs');
  tabs.replaceChildren();
  const body = $('tab-body');
  body.replaceChildren();
  if (!doc) {
    body.append(el('p', { class: 'hint', text: 'Read the gateway, or upload an XML file, to see its configuration.' }));
    return;
  }
  for (const key of TABS[state.mode]) {
    const title = TAB_TITLES[key] || sectionOf(key).title;
    const count = doc.edit.sections[key] ? ` (${doc.edit.sections[key].length})` : '';
    const tab = el('button', { type: 'button', role: 'tab', id: `tab-${key}`, text: title + count,
      'aria-selected': String(state.tab === key), tabindex: state.tab === key ? '0' : '-1' });
    tab.addEventListener('click', () => { state.tab = key; renderDocument(); $(`tab-${key}`).focus(); });
    tab.addEventListener('keydown', (event) => switchTab(event, key));
    tabs.append(tab);
  }
  body.setAttribute('aria-labelledby', `tab-${state.tab}`);
  if (state.tab === 'overview') renderOverview(body, doc.edit);
  else if (state.tab === 'week') {
    const astro = doc.edit.sections.astro || state.docs.config?.edit.sections.astro || [];
    const objects = doc.edit.sections.objects || state.docs.config?.edit.sections.objects || [];
    renderWeek(body, doc.edit.sections.schedules || [], objects, astro[0]);
  } else if (state.tab === 'route') {
    renderRouteHead(body, doc.edit);
    const holder = el('div');
    body.append(holder);
    renderRows(holder, 'route');
  } else renderRows(body, state.tab);
  showAllIssues();
}

function switchTab(event, key) {
  const keys = TABS[state.mode];
  const at = keys.indexOf(key);
  let next = null;
  if (event.key === 'ArrowRight') next = keys[(at + 1) % keys.length];
  if (event.key === 'ArrowLeft') next = keys[(at + keys.length - 1) % keys.length];
  if (!next) return;
  event.preventDefault();
  state.tab = next;
  renderDocument();
  $(`tab-${next}`).focus();
}

function newRow(sectionInfo, rows) {
  const row = {};
  for (const column of sectionInfo.columns) row[column.key] = column.initial;
  if (sectionInfo.columns.some((c) => c.key === 'id')) row.id = String(nextId(rows));
  return row;
}

function renderRows(container, key) {
  const doc = current();
  if (!doc.edit.sections[key]) doc.edit.sections[key] = [];
  const rows = doc.edit.sections[key];
  const redraw = () => renderRows(container, key);
  renderSection(container, sectionOf(key), rows, {
    editable: true,
    newRow,
    onChange: (structural) => {
      if (structural) { redraw(); refreshTabCounts(); }
      scheduleCheck();
    },
  });
  showIssues(container, key, state.issues);
}

function refreshTabCounts() {
  const doc = current();
  for (const key of TABS[state.mode]) {
    const tab = $(`tab-${key}`);
    if (!tab || !doc.edit.sections[key]) continue;
    tab.textContent = `${TAB_TITLES[key] || sectionOf(key).title} (${doc.edit.sections[key].length})`;
  }
}

function field(label, value, onInput, key) {
  const id = `loc-${key}`;
  const wrap = el('div', { class: 'field', 'data-field': key });
  wrap.append(el('label', { for: id, text: label }));
  if (onInput) {
    const input = el('input', { id, type: 'text', autocomplete: 'off' });
    input.value = value;
    input.dataset.field = key;
    input.addEventListener('input', () => onInput(input.value));
    wrap.append(input);
  } else {
    wrap.append(el('output', { id, text: value || '–' }));
  }
  return wrap;
}

function renderOverview(body, doc) {
  const g = doc.gateway;
  const identity = el('div', { class: 'cards' });
  for (const [label, value] of [['Name', g.name], ['Address', `${g.ip}:${g.port}`], ['Firmware', g.firmware],
    ['Serial', g.serial], ['Last download', g.stamp]]) {
    identity.append(el('div', { class: 'card' }, el('span', { class: 'card-label', text: label }), el('span', { class: 'card-value', text: value || '–' })));
  }
  body.append(el('h3', { text: 'Gateway' }), identity);

  const limits = el('div', { class: 'limits' });
  const c = doc.constraints || {};
  const count = (key) => (doc.sections[key] || []).length;
  for (const [label, used, most] of [['schedules', count('schedules'), c['schedules-max']],
    ['scene parts', count('scenes'), c['scenes-max']], ['events', count('events'), c['events-max']],
    ['calendar entries', count('calendar'), c['calendar-max']], ['variables', c['variables-max'] || count('variables'), null],
    ['logic modules', count('logic'), null], ['objects', count('objects'), null]]) {
    const row = el('div', { class: 'limit' });
    const text = most ? `${label} ${used} / ${most}` : `${label} ${used}`;
    row.append(el('span', { class: 'limit-text', text }));
    if (most) {
      const bar = el('progress', { max: String(Number(most) || 1), value: String(Math.min(used, Number(most))), 'aria-label': text });
      if (used > Number(most)) row.classList.add('over');
      row.append(bar);
    }
    limits.append(row);
  }
  body.append(el('h3', { text: 'Limits' }), limits);

  const editable = new Set(state.schema.editableLocation);
  const settings = el('div', { class: 'fields', 'data-section': 'location' });
  const names = { timezone: 'Time zone (hex)', daylight: 'Daylight saving', latitude: 'Latitude', longitude: 'Longitude',
    ipadr: 'IP address', mac: 'MAC address', netmask: 'Netmask', router: 'Router', multicast: 'Set-up multicast',
    knxadr: 'KNX address', dhcp: 'DHCP server', ntp: 'Time server', timepoll: 'Time poll (s)', timesend: 'Time send (s)' };
  for (const [key, value] of Object.entries(doc.location || {})) {
    settings.append(field(names[key] || key, value, editable.has(key) ? (text) => { doc.location[key] = text; scheduleCheck(); } : null, key));
  }
  body.append(el('h3', { text: 'Location, time and network' }), settings);
}

function renderRouteHead(body, doc) {
  if (!doc.route) doc.route = { order: 'allow', mca: '' };
  const head = el('div', { class: 'fields', 'data-section': 'route-head' });
  const order = el('select', { id: 'route-order', 'aria-label': 'Order' });
  for (const option of ['allow', 'deny']) order.append(el('option', { value: option, text: option }));
  order.value = doc.route.order;
  order.addEventListener('change', () => { doc.route.order = order.value; scheduleCheck(); });
  head.append(el('div', { class: 'field', 'data-field': 'order' }, el('label', { for: 'route-order', text: 'Order (listed addresses pass or are blocked)' }), order));
  head.append(field('Routing multicast address', doc.route.mca, (text) => { doc.route.mca = text; scheduleCheck(); }, 'mca'));
  body.append(head);
}

// ---- checking as you type -------------------------------------------------

function scheduleCheck() {
  clearTimeout(state.checkTimer);
  $('write').disabled = true;
  state.checkTimer = setTimeout(runCheck, 150);
}

async function runCheck() {
  const doc = current();
  if (!doc) return;
  const serial = ++state.checkSerial;
  try {
    const result = await postJson('/api/check', { site: state.site, what: state.mode, document: doc.edit });
    if (serial !== state.checkSerial) return;
    state.issues = result.issues;
  } catch (error) {
    if (serial !== state.checkSerial) return;
    state.issues = [{ section: 'document', row: -1, field: '', message: failure(error) }];
  }
  showAllIssues();
}

function showAllIssues() {
  const body = $('tab-body');
  const doc = current();
  $('write').disabled = !doc || state.issues.length > 0;
  for (const old of body.querySelectorAll('.doc-msg')) old.remove();
  if (state.tab !== 'overview' && state.tab !== 'week') showIssues(body, state.tab, state.issues);
  for (const input of body.querySelectorAll('.fields [aria-invalid]')) input.removeAttribute('aria-invalid');
  for (const old of body.querySelectorAll('.fields .cell-msg')) old.remove();
  for (const issue of state.issues) {
    if (issue.section === 'location' || (issue.section === 'route' && issue.row < 0)) {
      const holder = body.querySelector(`.fields [data-field="${CSS.escape(issue.field)}"]`);
      if (holder) {
        holder.append(el('span', { class: 'cell-msg', text: issue.message }));
        holder.querySelector('input, select')?.setAttribute('aria-invalid', 'true');
      }
    }
  }
  const elsewhere = state.issues.filter((i) => i.section !== state.tab && !(state.tab === 'overview' && i.section === 'location') &&
    !(state.tab === 'route' && i.section === 'route'));
  if (elsewhere.length) {
    const list = el('ul', { class: 'doc-msg' });
    for (const issue of elsewhere.slice(0, 8)) {
      const where = issue.row >= 0 ? `${issue.section}, row ${issue.row + 1}${issue.field ? `, ${issue.field}` : ''}` : issue.section;
      list.append(el('li', { text: `${where}: ${issue.message}` }));
    }
    body.prepend(list);
  }
  for (const tab of $('tabs').children) {
    const key = tab.id.replace('tab-', '');
    tab.classList.toggle('has-issues', state.issues.some((i) => i.section === key || (key === 'overview' && i.section === 'location')));
  }
}

// ---- compare, then write --------------------------------------------------

function emptyLike(doc) {
  return { ...clone(doc), location: {}, route: null, sections: {} };
}

function renderChanges(container, changes) {
  container.replaceChildren();
  if (changes.length === 0) {
    container.append(el('p', { class: 'hint', text: 'No difference.' }));
    return;
  }
  const bySection = new Map();
  for (const change of changes) {
    if (!bySection.has(change.section)) bySection.set(change.section, []);
    bySection.get(change.section).push(change);
  }
  for (const [section, list] of bySection) {
    const title = sectionOf(section)?.title || section[0].toUpperCase() + section.slice(1);
    const block = el('section', { class: 'diff-section', 'data-section': section });
    block.append(el('h3', { text: `${title} (${list.length})` }));
    const ul = el('ul');
    for (const change of list) ul.append(el('li', { class: `change ${change.change}`, text: change.sentence }));
    block.append(ul);
    container.append(block);
  }
}

function openDialog(title, lead, changes, writable) {
  $('diff-title').textContent = title;
  $('diff-lead').textContent = lead;
  renderChanges($('diff-body'), changes);
  $('diff-result').hidden = true;
  $('diff-confirm').hidden = !writable;
  $('diff-confirm').disabled = !writable;
  const dialog = $('diff-dialog');
  if (!dialog.open) dialog.showModal();
}

async function compareBeforeWrite() {
  const doc = current();
  if (!doc) return;
  try {
    const before = doc.base || emptyLike(doc.edit);
    const result = await postJson('/api/diff', { what: state.mode, before, after: doc.edit });
    const lead = doc.base
      ? `What will change on ${state.gateway.name} compared with what it held at the last read:`
      : `Nothing has been read from ${state.gateway.name} yet; everything below will be written:`;
    openDialog(`Write the ${MODE_WORDS[state.mode]} to ${state.gateway.name}?`, lead, result.changes, true);
  } catch (error) {
    showMessage(failure(error));
  }
}

async function confirmWrite() {
  const doc = current();
  const mode = state.mode;
  const result = $('diff-result');
  $('diff-confirm').disabled = true;
  const document = clone(doc.edit);
  document.gateway = { ...document.gateway, name: state.gateway.name, ip: state.gateway.ip, port: state.gateway.port };
  try {
    const answer = await operation(`Writing the ${MODE_WORDS[mode]} to ${state.gateway.name}`, () =>
      postJson('/api/write', { site: state.site, what: mode, document }));
    result.hidden = false;
    result.className = `message ${answer.verified ? 'ok' : 'warn'}`;
    result.textContent = answer.message;
    if (answer.changes && answer.changes.length) renderChanges($('diff-body'), answer.changes);
    if (answer.readBack) state.docs[mode] = { base: answer.readBack, edit: clone(answer.readBack) };
    $('diff-confirm').hidden = true;
    showMessage(answer.message, answer.verified ? 'ok' : 'warn');
    renderDocument();
    scheduleCheck();
  } catch (error) {
    result.hidden = false;
    result.className = 'message error';
    const kept = error.body && error.body.versions && error.body.versions.length
      ? ' Your edit is kept in the page and as a version marked "not written".' : ' Your edit is kept in the page.';
    result.textContent = failure(error) + kept;
    showMessage(failure(error) + kept);
    if (error.body && error.body.issues) { state.issues = error.body.issues; showAllIssues(); }
    $('diff-confirm').disabled = false;
  }
  loadVersions();
}

// ---- versions ---------------------------------------------------------------

async function loadVersions() {
  const g = state.gateway;
  const body = $('versions').tBodies[0];
  if (!g) return;
  try {
    const result = await getJson('/api/versions', { site: state.site, ip: g.ip, port: g.port });
    body.replaceChildren();
    state.pickedVersions = [];
    $('compare-versions').disabled = true;
    for (const v of result.versions) {
      const pick = el('input', { type: 'checkbox', 'aria-label': `Pick the version of ${v.time}` });
      pick.addEventListener('change', () => {
        state.pickedVersions = state.pickedVersions.filter((p) => p.id !== v.id);
        if (pick.checked) state.pickedVersions.push(v);
        $('compare-versions').disabled = state.pickedVersions.length !== 2;
      });
      const open = el('button', { type: 'button', class: 'small', text: 'Restore', 'aria-label': `Restore the version of ${v.time}` });
      open.addEventListener('click', () => restoreVersion(v));
      const query = new URLSearchParams({ site: state.site, ip: g.ip, port: g.port, id: v.id }).toString();
      const download = el('a', { href: `/api/version.xml?${query}`, class: 'small', text: 'Download', download: '' });
      const tr = el('tr', { 'data-version': v.id, class: v.kind.replace(' ', '-') });
      tr.append(el('td', {}, pick), el('td', { text: v.time }), el('td', { text: v.kind }),
        el('td', { text: MODE_WORDS[v.what] || v.what }), el('td', { text: v.note }), el('td', { class: 'row-actions' }, open, download));
      body.append(tr);
    }
    if (!result.versions.length) body.append(el('tr', {}, el('td', { colspan: '6', class: 'hint', text: 'No version kept yet.' })));
  } catch (error) {
    showMessage(failure(error));
  }
}

async function fetchVersion(v) {
  const g = state.gateway;
  return getJson('/api/version', { site: state.site, ip: g.ip, port: g.port, id: v.id });
}

async function restoreVersion(v) {
  try {
    const result = await fetchVersion(v);
    const mode = v.what;
    const base = state.docs[mode]?.base || null;
    const edit = clone(result.document);
    edit.gateway = { ...edit.gateway, ...state.gateway };
    if (base) {
      // Read-only parts (limits, network settings) come from the last read.
      edit.constraints = clone(base.constraints);
      edit.location = { ...base.location, ...Object.fromEntries(state.schema.editableLocation
        .filter((k) => k in (result.document.location || {})).map((k) => [k, result.document.location[k]])) };
    }
    state.mode = mode;
    state.docs[mode] = { base, edit };
    if (!TABS[mode].includes(state.tab)) state.tab = TABS[mode][0];
    showMessage(`The version of ${v.time} (${v.kind}) is in the editor. "Write to gateway" shows what changes, then writes it.`, 'info');
    renderDocument();
    scheduleCheck();
  } catch (error) {
    showMessage(failure(error));
  }
}

async function compareVersions() {
  const [a, b] = [...state.pickedVersions].sort((x, y) => (x.id < y.id ? -1 : 1));
  try {
    const [older, newer] = await Promise.all([fetchVersion(a), fetchVersion(b)]);
    const what = a.what === b.what ? a.what : 'config';
    const result = await postJson('/api/diff', { what, before: older.document, after: newer.document });
    openDialog('Compare two versions', `From ${a.time} (${a.kind}) to ${b.time} (${b.kind}):`, result.changes, false);
  } catch (error) {
    showMessage(failure(error));
  }
}

// ---- uploading a file ----------------------------------------------------

function base64Of(buffer) {
  const bytes = new Uint8Array(buffer);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

async function upload(event) {
  const file = event.target.files[0];
  event.target.value = '';
  if (!file) return;
  try {
    const data = base64Of(await file.arrayBuffer());
    const result = await operation(`Checking ${file.name}`, () => postJson('/api/upload', { site: state.site, data }));
    const mode = result.what;
    const edit = result.document;
    edit.gateway = { ...edit.gateway, ...state.gateway };
    const base = state.docs[mode]?.base || null;
    if (base) edit.constraints = clone(base.constraints);
    state.mode = mode;
    state.docs[mode] = { base, edit };
    if (!TABS[mode].includes(state.tab)) state.tab = TABS[mode][0];
    showMessage(`${file.name} is in the editor, for ${state.gateway.name}. "Write to gateway" shows what changes, then writes it.`, 'info');
    renderDocument();
    scheduleCheck();
  } catch (error) {
    showMessage(failure(error));
  }
}

// ---- start ---------------------------------------------------------------

async function start() {
  try {
    const [schema, sites] = await Promise.all([getJson('/api/schema'), getJson('/api/sites')]);
    state.schema = schema;
    const select = $('site');
    for (const s of sites.sites) select.append(el('option', { value: s.name, text: `${s.name} (${s.service})` }));
    state.site = sites.sites[0].name;
    select.addEventListener('change', () => {
      state.site = select.value;
      state.gateways = [];
      state.gateway = null;
      $('gateway-panel').hidden = true;
      loadKnownGateways();
    });
    $('search').addEventListener('click', search);
    $('add-gateway').addEventListener('submit', addGateway);
    $('read-config').addEventListener('click', () => read('config'));
    $('read-schedules').addEventListener('click', () => read('schedules'));
    $('read-route').addEventListener('click', () => read('route'));
    $('write').addEventListener('click', compareBeforeWrite);
    $('diff-confirm').addEventListener('click', confirmWrite);
    $('diff-close').addEventListener('click', () => $('diff-dialog').close());
    $('compare-versions').addEventListener('click', compareVersions);
    $('upload').addEventListener('change', upload);
    await loadKnownGateways();
  } catch (error) {
    showActivity(failure(error));
  }
}

function showActivity(text) { $('activity').textContent = text; }

async function loadKnownGateways() {
  const result = await getJson('/api/gateways', { site: state.site });
  for (const v of result.gateways) mergeGateway({ name: v.name, ip: v.ip, port: v.port, firmware: v.firmware });
  renderGateways();
}

start();
