// Calls to qvweb's JSON API, and the indicator of the running operation with
// its elapsed time, which stays visible in the page header.

const activity = () => document.getElementById('activity');
let running = null;

function showActivity(text, done) {
  const el = activity();
  el.textContent = text;
  el.classList.toggle('busy', !done);
}

/// Runs `work` (a function returning a promise) as the visible operation
/// `label`; the header shows the label with the elapsed seconds until it ends.
export async function operation(label, work) {
  const started = performance.now();
  const seconds = () => ((performance.now() - started) / 1000).toFixed(1);
  const token = {};
  running = token;
  showActivity(`${label}… 0.0 s`, false);
  const timer = setInterval(() => { if (running === token) showActivity(`${label}… ${seconds()} s`, false); }, 100);
  try {
    const result = await work();
    showActivity(`${label}: done in ${seconds()} s`, true);
    return result;
  } catch (error) {
    showActivity(`${label}: failed after ${seconds()} s`, true);
    throw error;
  } finally {
    clearInterval(timer);
    if (running === token) running = null;
  }
}

/// An error from the API: `message` in plain words, `status` and the body.
export class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.status = status;
    this.body = body;
  }
}

async function handle(response) {
  let body = null;
  try { body = await response.json(); } catch { body = null; }
  if (!response.ok) {
    const message = body && body.error ? body.error : `qvweb answered ${response.status}`;
    throw new ApiError(message, response.status, body || {});
  }
  return body;
}

export async function getJson(path, params = {}) {
  const query = new URLSearchParams(params).toString();
  let response;
  try {
    response = await fetch(query ? `${path}?${query}` : path, { headers: { Accept: 'application/json' } });
  } catch {
    throw new ApiError('qvweb cannot be reached. Is it still running?', 0, {});
  }
  return handle(response);
}

export async function postJson(path, body) {
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
      body: JSON.stringify(body),
    });
  } catch {
    throw new ApiError('qvweb cannot be reached. Is it still running?', 0, {});
  }
  return handle(response);
}
