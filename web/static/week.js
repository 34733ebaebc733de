// The schedules drawn as a week per target: the days across, the time of day
// downwards, one mark per schedule and day. Astro times are placed at the
// sunrise or sunset of the gateway's astro table (its first day) plus the
// offset, and drawn hollow. Labels are set as text.

import { el } from './table.js';

const SVG = 'http://www.w3.org/2000/svg';
const DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
const COL = 96;
const LEFT = 44;
const TOP = 22;
const HOUR = 11;

function svg(tag, attrs = {}, text) {
  const node = document.createElementNS(SVG, tag);
  for (const [key, value] of Object.entries(attrs)) node.setAttribute(key, String(value));
  if (text !== undefined) node.textContent = text;
  return node;
}

function minutesOf(text) {
  const match = /^(\d{1,2}):(\d{2})$/.exec(text || '');
  return match ? Number(match[1]) * 60 + Number(match[2]) : null;
}

/// Minutes after midnight of a schedule's time, or null when it cannot be placed.
export function scheduleMinutes(row, astroDay) {
  if (row.astro !== '1') return minutesOf(row.time);
  const match = /^([SR])([+-])(\d{1,2}):(\d{2})$/.exec(row.time || '');
  if (!match) return null;
  const base = minutesOf(match[1] === 'S' ? astroDay?.sunset : astroDay?.sunrise);
  if (base === null) return null;
  const offset = Number(match[3]) * 60 + Number(match[4]);
  return Math.max(0, Math.min(24 * 60 - 1, base + (match[2] === '-' ? -offset : offset)));
}

function targetTitle(target, objects) {
  const match = /^object:(\d+)$/.exec(target);
  if (match) {
    const object = objects.find((o) => o.id === match[1]);
    if (object && object.label) return `${target} – ${object.label}`;
  }
  return target;
}

export function renderWeek(container, schedules, objects, astroDay) {
  container.replaceChildren();
  const byTarget = new Map();
  schedules.forEach((row, index) => {
    if (!byTarget.has(row.target)) byTarget.set(row.target, []);
    byTarget.get(row.target).push({ row, index });
  });
  if (byTarget.size === 0) {
    container.append(el('p', { class: 'hint', text: 'No schedules to draw.' }));
    return;
  }
  for (const [target, entries] of byTarget) {
    const figure = el('figure', { class: 'week', 'data-target': target });
    figure.append(el('figcaption', { text: targetTitle(target, objects) }));
    const width = LEFT + COL * 7 + 8;
    const height = TOP + HOUR * 24 + 8;
    const chart = svg('svg', { viewBox: `0 0 ${width} ${height}`, role: 'img', class: 'week-chart' });
    chart.append(svg('title', {}, `Week of ${targetTitle(target, objects)}`));
    DAYS.forEach((day, d) => {
      chart.append(svg('text', { x: LEFT + COL * d + COL / 2, y: 14, class: 'day', 'text-anchor': 'middle' }, day));
      chart.append(svg('rect', { x: LEFT + COL * d, y: TOP, width: COL, height: HOUR * 24, class: d >= 5 ? 'col weekend' : 'col' }));
    });
    for (let h = 0; h <= 24; h += 3) {
      const y = TOP + HOUR * h;
      chart.append(svg('line', { x1: LEFT, x2: LEFT + COL * 7, y1: y, y2: y, class: 'hour' }));
      chart.append(svg('text', { x: LEFT - 6, y: y + 4, class: 'hour-label', 'text-anchor': 'end' }, `${String(h).padStart(2, '0')}:00`));
    }
    for (const { row, index } of entries) {
      const minutes = scheduleMinutes(row, astroDay);
      if (minutes === null) continue;
      const y = TOP + (minutes / 60) * HOUR;
      for (let d = 0; d < 7; d += 1) {
        if ((row.dow || '')[d] !== '1') continue;
        const x = LEFT + COL * d + 6;
        const classes = ['mark', row.astro === '1' ? 'astro' : 'fixed', row.enabled === '1' ? '' : 'off'].join(' ');
        const group = svg('g', { class: classes, 'data-schedule': index });
        group.append(svg('title', {}, `Schedule ${row.id}: ${DAYS[d]} ${row.time} → ${row.value || target}`));
        group.append(svg('rect', { x, y: y - 5, width: COL - 12, height: 10, rx: 3 }));
        group.append(svg('text', { x: x + 4, y: y + 3.5, class: 'mark-text' }, `${row.time} ${row.value}`.trim()));
        chart.append(group);
      }
    }
    figure.append(chart);
    container.append(figure);
  }
}
