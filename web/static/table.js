// One section of a gateway document as an editable table: one row per item,
// one cell per column of the section's schema. Texts are always set as text,
// never as HTML. Arrow up and down move between the rows of a column; the
// issues of the last check are shown beside their cells.

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key === 'class') node.className = value;
    else if (key in node && typeof value !== 'string') node[key] = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child) node.append(child);
  return node;
}
export { el };

function editorFor(column, value, label, onInput) {
  const editor = column.editor || 'text';
  let input;
  if (editor === 'bool') {
    input = el('input', { type: 'checkbox', 'aria-label': label });
    input.checked = value === '1';
    input.addEventListener('change', () => onInput(input.checked ? '1' : '0'));
  } else if (editor.startsWith('choice:')) {
    input = el('select', { 'aria-label': label });
    for (const option of editor.slice(7).split('|')) input.append(el('option', { value: option, text: option }));
    if (!editor.slice(7).split('|').includes(value)) input.append(el('option', { value, text: value }));
    input.value = value;
    input.addEventListener('change', () => onInput(input.value));
  } else {
    input = el('input', { type: 'text', 'aria-label': label, autocomplete: 'off', spellcheck: 'false' });
    input.value = value;
    input.size = Math.max(4, Math.min(22, value.length + 2));
    if (editor === 'days') input.maxLength = 7;
    input.addEventListener('input', () => onInput(input.value));
  }
  input.dataset.field = column.key;
  return input;
}

/// Draws `rows` of the section `info` into `container`. `onChange()` is called
/// after every edit (the rows are changed in place); `editable` false shows
/// the texts only. Returns nothing; call again after rows are added or removed.
export function renderSection(container, info, rows, { editable, onChange, newRow }) {
  container.replaceChildren();
  const table = el('table', { class: 'grid section', 'data-section': info.key });
  const head = el('tr');
  for (const column of info.columns) head.append(el('th', { scope: 'col', text: column.title }));
  if (editable && info.rowsEditable) head.append(el('th', { scope: 'col', text: 'Row' }));
  table.append(el('thead', {}, head));
  const body = el('tbody');
  rows.forEach((row, index) => {
    const tr = el('tr', { 'data-row': String(index) });
    const itemName = `${info.item} ${row.id ?? row.scene ?? index}`;
    for (const column of info.columns) {
      const td = el('td', { 'data-field': column.key });
      const value = row[column.key] ?? '';
      if (editable && column.editable) {
        td.append(editorFor(column, value, `${column.title} of ${itemName}`, (text) => {
          row[column.key] = text;
          onChange();
        }));
      } else {
        td.append(el('span', { class: 'ro', text: value }));
      }
      tr.append(td);
    }
    if (editable && info.rowsEditable) {
      const copy = el('button', { type: 'button', class: 'small', text: 'Copy', 'aria-label': `Copy ${itemName}` });
      copy.addEventListener('click', () => {
        const twin = { ...row };
        if ('id' in twin && info.positional) twin.id = String(nextId(rows));
        rows.splice(index + 1, 0, twin);
        onChange(true);
      });
      const remove = el('button', { type: 'button', class: 'small danger', text: 'Remove', 'aria-label': `Remove ${itemName}` });
      remove.addEventListener('click', () => {
        rows.splice(index, 1);
        onChange(true);
      });
      tr.append(el('td', { class: 'row-actions' }, copy, remove));
    }
    body.append(tr);
  });
  table.append(body);
  table.addEventListener('keydown', (event) => moveInColumn(table, event));
  container.append(el('div', { class: 'table-wrap' }, table));
  if (editable && info.rowsEditable) {
    const add = el('button', { type: 'button', class: 'add-row', text: `Add ${info.item}` });
    add.addEventListener('click', () => {
      rows.push(newRow(info, rows));
      onChange(true);
      const inputs = container.querySelectorAll(`tbody tr:last-child input, tbody tr:last-child select`);
      if (inputs.length) inputs[0].focus();
    });
    container.append(add);
  }
  if (rows.length === 0) container.append(el('p', { class: 'hint', text: `No ${info.item} in this document.` }));
}

export function nextId(rows) {
  let most = -1;
  for (const row of rows) {
    const n = Number.parseInt(row.id, 10);
    if (Number.isFinite(n) && n > most) most = n;
  }
  return most + 1;
}

function moveInColumn(table, event) {
  if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
  const target = event.target;
  if (!target.dataset || !target.dataset.field || target.tagName === 'SELECT') return;
  const tr = target.closest('tr');
  const next = event.key === 'ArrowUp' ? tr.previousElementSibling : tr.nextElementSibling;
  if (!next) return;
  const field = next.querySelector(`[data-field="${CSS.escape(target.dataset.field)}"] input, [data-field="${CSS.escape(target.dataset.field)}"] select`);
  if (field) {
    event.preventDefault();
    field.focus();
  }
}

/// Marks the cells of `issues` (of this section) in `container` with their
/// messages, and clears the marks of cells that have none.
export function showIssues(container, sectionKey, issues) {
  for (const old of container.querySelectorAll('.cell-msg, .section-msg')) old.remove();
  for (const input of container.querySelectorAll('[aria-invalid]')) {
    input.removeAttribute('aria-invalid');
    input.removeAttribute('aria-describedby');
  }
  let counter = 0;
  for (const issue of issues) {
    if (issue.section !== sectionKey) continue;
    if (issue.row < 0) {
      container.prepend(el('p', { class: 'section-msg', text: issue.field ? `${issue.field}: ${issue.message}` : issue.message }));
      continue;
    }
    const cell = container.querySelector(`tr[data-row="${issue.row}"] td[data-field="${CSS.escape(issue.field)}"]`);
    if (!cell) continue;
    const id = `msg-${sectionKey}-${issue.row}-${issue.field}-${counter++}`;
    cell.append(el('span', { class: 'cell-msg', id, text: issue.message }));
    const input = cell.querySelector('input, select');
    if (input) {
      input.setAttribute('aria-invalid', 'true');
      input.setAttribute('aria-describedby', id);
    }
  }
}
