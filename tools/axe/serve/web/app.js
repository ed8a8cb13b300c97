// The clerks' page of `axe serve`: plain DOM, every request to this same
// server. Texts are Spanish, as the message lines of the rules are.
'use strict';

const $ = (id) => document.getElementById(id);

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) {
    if (c === null || c === undefined) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

// On a narrow screen a table's rows become cards: each cell carries its
// column's name, which the style shows beside the value.
function labelCells(table) {
  const names = Array.from(table.querySelectorAll('thead th')).map((th) => th.textContent);
  for (const tr of table.querySelectorAll('tbody tr')) {
    Array.from(tr.children).forEach((td, i) => { if (names[i]) td.dataset.label = names[i]; });
  }
}

// --- numbers and dates as the message lines show them ------------------------

// Amounts as a Colombian clerk writes them: 2.500.000,00.
function money(n) {
  return Number(n).toLocaleString('es-CO', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

// An amount as typed: points between thousands and a comma before the
// cents (2.500.000,00; 150.000 is a hundred and fifty thousand), or a
// plain number with a decimal point for the cents (2500000.50); null when
// it is neither.
function parseCuota(text) {
  const t = text.trim().replace(/\s/g, '');
  let m = t.match(/^(\d{1,3}(?:\.\d{3})+|\d+)(?:,(\d{1,2}))?$/);
  if (m) return Number(m[1].replace(/\./g, '') + '.' + (m[2] || '0'));
  m = t.match(/^(\d+)\.(\d{1,2})$/);
  if (m) return Number(m[1] + '.' + m[2]);
  return null;
}

// A moment the service tells in UTC (2026-03-15T08:30:00Z), as the clerk's
// clock shows it.
// The payroll's time zone as the service gives it; undefined: the browser's.
let payrollZone;

function localTime(iso) {
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return iso;
  return t.toLocaleString('es-CO', { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit',
    timeZone: payrollZone });
}

// Today in the payroll's time zone, YYYY-MM-DD (at 8 p.m. in Bogotá UTC is tomorrow).
function todayThere() {
  const parts = new Intl.DateTimeFormat('en-CA', { year: 'numeric', month: '2-digit', day: '2-digit', timeZone: payrollZone })
    .formatToParts(new Date());
  const part = (type) => parts.find((p) => p.type === type).value;
  return part('year') + '-' + part('month') + '-' + part('day');
}

// What the installment field is understood as, shown as it is typed.
function showUnderstood() {
  const text = $('cuota').value.trim();
  const out = $('cuota-entendida');
  if (!text) {
    out.textContent = '';
    return;
  }
  const v = parseCuota(text);
  out.textContent = v === null ? 'No es un valor: escriba p. ej. 2.500.000,00' : 'Se entiende: ' + money(v);
  out.className = v === null ? 'entendida mala' : 'entendida';
}

function plainNumber(n) {
  return Number.isInteger(n) ? n.toLocaleString('en-US')
    : n.toLocaleString('en-US', { maximumFractionDigits: 6 });
}

// --- the token, asked once and kept for the tab ---------------------------------

const TOKEN_KEY = 'axe-token';
let tokenAsked = null;

function askToken(rejected) {
  if (tokenAsked) return tokenAsked;
  $('token-error').hidden = !rejected;
  tokenAsked = new Promise((resolve) => {
    const dialog = $('dialogo-token');
    const form = $('form-token');
    const done = (ev) => {
      ev.preventDefault();
      const value = $('token').value.trim();
      if (!value) return;
      sessionStorage.setItem(TOKEN_KEY, value);
      $('token').value = '';
      form.removeEventListener('submit', done);
      dialog.close();
      tokenAsked = null;
      resolve();
    };
    form.addEventListener('submit', done);
    dialog.showModal();
    $('token').focus();
  });
  return tokenAsked;
}

function authHeaders() {
  const token = sessionStorage.getItem(TOKEN_KEY);
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  // A session's changes carry its CSRF token.
  if (csrf) headers['X-CSRF-Token'] = csrf;
  return headers;
}

// --- the user, logged in with a name and a password ---------------------------------------------

let csrf = '';
let loginAsked = null;

function askLogin(message) {
  if (loginAsked) return loginAsked;
  $('ingreso-error').textContent = message || '';
  $('ingreso-error').hidden = !message;
  loginAsked = new Promise((resolve) => {
    const dialog = $('dialogo-ingreso');
    const form = $('form-ingreso');
    const done = async (ev) => {
      ev.preventDefault();
      const name = $('ingreso-nombre').value.trim();
      const password = $('ingreso-clave').value;
      if (!name || !password) return;
      let res;
      try {
        res = await fetch('/api/login', { method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ name, password }), credentials: 'same-origin', cache: 'no-store' });
      } catch (e) {
        $('ingreso-error').textContent = 'No hay conexión con el servicio.';
        $('ingreso-error').hidden = false;
        return;
      }
      const data = await res.json().catch(() => null);
      $('ingreso-clave').value = '';
      if (res.status !== 200) {
        $('ingreso-error').textContent = errorText({ status: res.status, data });
        $('ingreso-error').hidden = false;
        return;
      }
      csrf = data.csrf;
      form.removeEventListener('submit', done);
      dialog.close();
      loginAsked = null;
      resolve();
    };
    form.addEventListener('submit', done);
    dialog.showModal();
    $('ingreso-nombre').focus();
  });
  return loginAsked;
}

let myRoles = new Set(['clerk', 'approver', 'admin']);
const ROLE_NAMES = { clerk: 'auxiliar', approver: 'aprobador', admin: 'administrador' };

// Who is logged in, and the tabs the roles allow.
async function showUser() {
  const r = await api('GET', '/api/me');
  if (r.status !== 200) return;
  const me = r.data;
  if (me.csrf) csrf = me.csrf;
  if (me.time_zone) {
    const before = todayThere();
    payrollZone = me.time_zone;
    // The default start date follows, unless the clerk changed it.
    if ($('inicio').value === before) $('inicio').value = todayThere();
  }
  const roles = new Set(me.roles);
  myRoles = roles;
  $('usuario').hidden = me.open;
  $('usuario-nombre').textContent = (me.display || me.user) + ' (' + me.roles.map((x) => ROLE_NAMES[x] || x).join(', ') + ')';
  $('salir').hidden = !me.session;
  const allowed = { 'tab-nuevo': roles.has('clerk'), 'tab-import': roles.has('clerk'), 'tab-datos': roles.has('admin'),
    'tab-pendientes': roles.has('approver') };
  for (const [id, on] of Object.entries(allowed)) $(id).hidden = !on;
  const selected = document.querySelector('[role="tab"][aria-selected="true"]');
  if (selected && selected.hidden) {
    const first = Array.from(document.querySelectorAll('[role="tab"]')).find((t) => !t.hidden);
    if (first) first.click();
  }
}

async function logout() {
  await api('POST', '/api/logout', {});
  csrf = '';
  location.reload();
}

// After a 401: the login when the payroll has users (or the session
// ended), else the service's token.
async function askWhoAgain(data) {
  const code = data && data.code;
  if (code === 'login-required' || code === 'session') {
    csrf = '';
    await askLogin(code === 'session' ? 'La sesión terminó; ingrese de nuevo.' : '');
    await showUser();
    return;
  }
  const hadToken = sessionStorage.getItem(TOKEN_KEY) !== null;
  sessionStorage.removeItem(TOKEN_KEY);
  await askToken(hadToken);
}

// One call of the API: {status, data}. A 401 asks for the login or the token and tries again.
async function api(method, path, body, type, signal) {
  const headers = authHeaders();
  let payload;
  if (body !== undefined) {
    headers['Content-Type'] = type || 'application/json';
    payload = typeof body === 'string' || body instanceof Blob ? body : JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, { method, headers, body: payload, credentials: 'same-origin', cache: 'no-store', signal });
  } catch (e) {
    if (signal && signal.aborted) return { status: 0, data: { code: 'stopped-waiting' } };
    return { status: 0, data: { error: 'No hay conexión con el servicio.' } };
  }
  let data = null;
  try { data = await res.json(); } catch (e) { data = null; }
  if (res.status === 401) {
    await askWhoAgain(data);
    return api(method, path, body, type, signal);
  }
  return { status: res.status, data };
}

// Every error the service answers, by its code, in the clerk's words.
const ERRORS = {
  'amount-format': 'La cuota no es un valor válido.',
  'amount-decimals': 'La cuota tiene más de dos decimales.',
  'date-format': 'La fecha no es válida.',
  'field-missing': 'Falta un dato obligatorio.',
  'field-not-latin1': 'Un dato tiene un carácter que la nómina no puede guardar.',
  'field-too-long': 'Un dato es más largo de lo que la nómina admite.',
  'field-control': 'Un dato tiene un carácter de control.',
  'number-format': 'El número del auxilio no es válido.',
  'unknown-employee': 'No existe un empleado con ese código en la nómina.',
  'unknown-auxilio-type': 'No existe ese tipo de auxilio en la nómina.',
  'unknown-number': 'No hay un auxilio grabado con ese número.',
  'number-stored': 'Ese número de auxilio ya está grabado; no se grabó nada.',
  'number-taken': 'Ese número de auxilio ya está ocupado por otro auxilio; no se grabó nada.',
  'request-json': 'La solicitud no es válida.',
  'request-field': 'La solicitud tiene un dato no válido.',
  'concept-code': 'El código de concepto no es válido.',
  'param-name': 'Ese parámetro no existe.',
  'param-value': 'El valor del parámetro no es válido.',
  'replay-version': 'El cambio propuesto no es válido.',
  date: 'La fecha no es válida.',
  amount: 'El valor no es válido: un monto de 0 o más (una tasa, mayor que 0).',
  currency: 'La moneda no es un código de 1 a 4 letras (USD).',
  'csv-header': 'El encabezado del archivo no es válido.',
  'csv-empty': 'El archivo está vacío.',
  'csv-encoding': 'El archivo no está en UTF-8; guárdelo como «CSV UTF-8».',
  'load-bad-lines': 'El archivo tiene líneas con error; no se guardó nada.',
  'not-validated': 'La base de datos falló durante la verificación: el auxilio no fue validado y no se grabó nada.',
  'import-stopped': 'La importación se detuvo; lo anterior quedó grabado.',
  'database-locked': 'La base de datos está ocupada por otro usuario; no se grabó nada. Intente de nuevo.',
  'db-connections': 'El servicio está ocupado; no se grabó nada. Intente de nuevo.',
  'database-io': 'La base de datos no responde; no se grabó nada.',
  'database-not-found': 'No se encuentra la base de datos.',
  'database-not-ours': 'La base de datos no es una nómina de este programa.',
  'database-constraint': 'La base de datos rechazó el cambio; no se grabó nada.',
  'database-failure': 'La base de datos falló; no se grabó nada.',
  'no-resource': 'No existe lo que se pidió.',
  'unknown-kind': 'No existe lo que se pidió.',
  'body-size': 'El archivo es demasiado grande.',
  'method': 'La operación no es válida.',
  'bad-request': 'La solicitud no es válida.',
  'content-type': 'La solicitud no es válida.',
  'token': 'La clave de acceso no es válida.',
  'login': 'Usuario o contraseña incorrectos, o el usuario está inactivo.',
  'login-locked': 'Demasiados intentos fallidos; espere 15 minutos e intente de nuevo.',
  'login-required': 'Debe ingresar primero.',
  'session': 'La sesión terminó; ingrese de nuevo.',
  'csrf': 'La página no envió la clave de la sesión; recárguela.',
  'role-required': 'Su usuario no tiene permiso para esta operación.',
  'self-approval': 'Nadie aprueba un auxilio que grabó; otro aprobador debe hacerlo.',
  'row-rejected': 'Ese auxilio fue rechazado; no se puede aprobar.',
  'row-not-pending': 'Solo se rechazan auxilios pendientes.',
  'state': 'El estado no es válido (Pendiente, Aprobado o Rechazado).',
  'state-not-new': 'Un auxilio nuevo se graba Pendiente; lo aprueba un aprobador.',
  'reason': 'Escriba el motivo.',
  'stopped-waiting': 'Se dejó de esperar. Si la grabación llegó a la base, aparecerá en «Auxilios del empleado».',
  'csv': 'La línea no se puede leer como CSV.',
  'fields': 'La línea no tiene las columnas del encabezado.',
  'field-format': 'Un dato no tiene la forma esperada.',
  'duplicate': 'Ya está grabado un auxilio igual; no se grabó nada.',
  'host': 'El servicio no atiende por esa dirección.',
  'header-size': 'La solicitud es demasiado grande.',
  'request-time': 'La solicitud tardó demasiado.',
  'internal': 'Error interno del servicio.',
};

function errorText(r) {
  const code = r.data && r.data.code;
  if (code && ERRORS[code]) return ERRORS[code];
  if (r.status === 0) return 'No hay conexión con el servicio.';
  return 'El servicio no pudo atender la solicitud' + (code ? ' (código ' + code + ').' : ' (estado ' + r.status + ').');
}

function notice(text) {
  const p = $('aviso');
  p.textContent = text || '';
  p.hidden = !text;
}

// --- tabs ---------------------------------------------------------------------------

function setUpTabs() {
  const tabs = Array.from(document.querySelectorAll('[role="tab"]'));
  const show = (tab, focus) => {
    for (const t of tabs) {
      const on = t === tab;
      t.setAttribute('aria-selected', on ? 'true' : 'false');
      t.tabIndex = on ? 0 : -1;
      $(t.getAttribute('aria-controls')).hidden = !on;
    }
    if (focus) tab.focus();
    notice('');
  };
  tabs.forEach((tab, i) => {
    tab.addEventListener('click', () => show(tab, false));
    tab.addEventListener('keydown', (ev) => {
      let next = null;
      if (ev.key === 'ArrowRight') next = tabs[(i + 1) % tabs.length];
      else if (ev.key === 'ArrowLeft') next = tabs[(i - 1 + tabs.length) % tabs.length];
      else if (ev.key === 'Home') next = tabs[0];
      else if (ev.key === 'End') next = tabs[tabs.length - 1];
      if (next) {
        ev.preventDefault();
        show(next, true);
      }
    });
  });
  return (id) => show($(id), false);
}

// --- the working of the rules ------------------------------------------------------------

const RULE_TITLES = {
  cap: 'Tope anual',
  once_in_a_lifetime: 'Una vez en la vida',
  once_per_window: 'Una vez por periodo',
  minimum_salary: 'Salario mínimo',
};

const OUTCOMES = {
  passed: 'cumple',
  rejected: 'rechaza',
  'cut-down': 'recorta la cuota',
  off: 'apagada',
  skipped: 'no comparó',
};

const FIELD_LABELS = {
  concept: 'Concepto', switch_parameter: 'Parámetro que la activa', switch_value: 'Valor del parámetro',
  on: 'Activa', outcome: 'Resultado', reason: 'Motivo', interrupted: 'Interrumpida',
  mode: 'Modo', day_count_value: 'Parámetro de conteo de días', day_count: 'Conteo de días',
  day_basis: 'Días del año', control_year: 'Año de control', window_first_day: 'Primer día del periodo',
  window_last_day: 'Último día del periodo', hire_date: 'Fecha de ingreso', hired_in_window: 'Ingresó en el periodo',
  days_counted: 'Días contados', factor: 'Factor de proporción', configured_lower: 'Límite inferior configurado',
  lower_bound: 'Límite inferior (proporcional)', configured_upper: 'Límite superior configurado',
  upper_bound: 'Límite superior (proporcional)', payment_percentage_value: 'Parámetro del porcentaje de pago',
  payment_percentage_configured: 'Porcentaje de pago configurado',
  payment_percentage: 'Porcentaje de pago', installment_entered: 'Cuota digitada', installment: 'Cuota',
  other_currency: 'Otra moneda', cap_currency: 'Moneda del tope', payment_currency: 'Moneda del pago',
  conversion: 'Conversión', rate: 'Tasa', installment_in_cap_currency: 'Cuota en la moneda del tope',
  grouping: 'Agrupación', grouped: 'Agrupado', grouping_statement_error: 'Error de la sentencia de agrupación',
  grouping_concepts: 'Conceptos de la agrupación', auxilio_types: 'Tipos de auxilio', in_list: 'En la lista',
  accumulation_value: 'Parámetro de acumulación', accumulates: 'Acumula', statement: 'Sentencia',
  statement_error: 'Error de la sentencia', stored_rows: 'Cuotas grabadas', accumulated: 'Acumulado',
  total: 'Total', comparison: 'Comparación', other_currency_line: 'Línea en otra moneda',
  converted_installment: 'Cuota convertida', room: 'Saldo disponible', allowed_installment: 'Cuota permitida',
  position: 'Posición', auxilio: 'Auxilio', cuota_text: 'Cuota (texto)', vlrmoneda_text: 'Valor en moneda (texto)',
  start_text: 'Inicio (texto)', start: 'Inicio', year: 'Año', counted: 'Contada', type_found: 'Tipo encontrado',
  column: 'Columna', amount: 'Valor', running_total: 'Total acumulado', employee: 'Empleado',
  below_number: 'Números menores que', state: 'Estado', row_delivered: 'Llegó una fila', count_text: 'Cantidad (texto)',
  count: 'Cantidad', days: 'Días', window_empty: 'Periodo vacío', window_from_text: 'Desde (texto)',
  window_before_text: 'Antes de (texto)', minimum_value: 'Parámetro del mínimo', mode_value: 'Parámetro del modo',
  employee_found: 'Empleado encontrado', salary_result: 'Resultado del salario', salary: 'Salario',
  salary_employee: 'Empleado del salario', salary_from: 'Salario desde', minimum: 'Mínimo',
  minimum_source: 'Origen del mínimo', minimum_label: 'Nombre del mínimo', minimum_amount: 'Valor del mínimo',
  value_text: 'Valor (texto)', payroll_type: 'Tipo de nómina', payroll_type_found: 'Tipo de nómina encontrado',
  salary_hours: 'Horas de salario', day_hours: 'Horas por día', percentage: 'Porcentaje', measure: 'Medida',
  multiple: 'Múltiplo', limit: 'Límite', day_salary: 'Salario diario', hour_salary: 'Salario por hora',
  left: 'Lado izquierdo', right: 'Lado derecho', stored_rows_left_out: 'Cuotas no contadas',
};

function fieldLabel(name) {
  return FIELD_LABELS[name] || name.replace(/_/g, ' ');
}

// Fields that are amounts show as the message lines show them; counts,
// years and days as plain whole numbers.
const AMOUNT_FIELDS = new Set(['configured_lower', 'lower_bound', 'configured_upper', 'upper_bound',
  'installment_entered', 'installment', 'installment_in_cap_currency', 'accumulated', 'total', 'room',
  'allowed_installment', 'converted_installment', 'amount', 'running_total', 'salary', 'minimum_amount', 'measure',
  'limit', 'day_salary', 'hour_salary', 'left', 'right']);
const PLAIN_FIELDS = new Set(['control_year', 'year', 'days', 'days_counted', 'day_basis', 'day_count', 'position',
  'count', 'salary_hours', 'day_hours', 'statement_error', 'grouping_statement_error', 'salary_result']);

function fieldValue(name, v) {
  if (v === null || v === undefined) return '—';
  if (typeof v === 'boolean') return v ? 'sí' : 'no';
  if (typeof v === 'number') {
    if (AMOUNT_FIELDS.has(name)) return money(v);
    if (PLAIN_FIELDS.has(name)) return String(v);
    return plainNumber(v);
  }
  if (Array.isArray(v)) return itemsTable(name, v);
  if (typeof v === 'object') {
    // The audit's count of rows left out, by reason.
    const reasons = { 'other-year': 'de otros años', 'no-start-date': 'sin fecha de inicio' };
    return Object.entries(v).map(([k, n]) => `${n} ${reasons[k] || k}`).join(', ') || 'ninguna';
  }
  if (name === 'statement' || name.endsWith('_statement')) return el('code', { class: 'sql', text: v });
  if (name === 'outcome') return OUTCOMES[v] || v;
  return v === '' ? '(vacío)' : v;
}

// A list field: one row per item, a column per field any item has.
function itemsTable(name, items) {
  if (items.length === 0) return 'ninguna';
  const columns = [];
  for (const item of items) {
    for (const k of Object.keys(item || {})) if (!columns.includes(k)) columns.push(k);
  }
  const head = el('tr', null, ...columns.map((c) => el('th', { scope: 'col', text: fieldLabel(c) })));
  const rows = items.map((item) => el('tr', null,
    ...columns.map((c) => el('td', null, item && c in item ? fieldValue(c, item[c]) : '—'))));
  return el('div', { class: 'tabla' },
    el('table', null, el('caption', { text: fieldLabel(name) }), el('thead', null, head), el('tbody', null, ...rows)));
}

function renderWorking(container, explain, working) {
  container.replaceChildren();
  if (!Array.isArray(explain)) {
    container.append(el('p', { text: 'Esta respuesta no trae el detalle del cálculo.' }));
    return;
  }
  if (explain.length === 0) {
    container.append(el('p', { text: 'Ninguna regla se aplicó.' }));
    return;
  }
  for (const rule of explain) {
    const outcome = rule.outcome;
    const title = el('h3', null, RULE_TITLES[rule.rule] || rule.rule,
      outcome ? el('span', { class: 'etiqueta ' + outcome, text: OUTCOMES[outcome] || outcome }) : null,
      rule.interrupted ? el('span', { class: 'etiqueta rejected', text: 'interrumpida' }) : null);
    const fields = el('dl', { class: 'campos' });
    for (const [k, v] of Object.entries(rule)) {
      if (k === 'rule' || k === 'outcome') continue;
      fields.append(el('dt', { text: fieldLabel(k) }), el('dd', null, fieldValue(k, v)));
    }
    // The working in plain Spanish, as the command line says it; the raw
    // fields for integrators behind "Detalle técnico".
    const said = (working || []).find((w, i) => w.rule === rule.rule && i === explain.indexOf(rule));
    const lines = said ? el('ul', { class: 'explicacion' }, ...said.lines.slice(1).map((l) => {
      const depth = l.length - l.trimStart().length;
      return el('li', { class: depth > 2 ? 'sub' : null, text: l.trim() });
    })) : null;
    const technical = el('details', { class: 'tecnico' }, el('summary', { text: 'Detalle técnico' }), fields);
    // The rules that decided are open; the others fold, a click or Enter away.
    const decided = outcome === 'rejected' || outcome === 'cut-down' || rule.interrupted;
    container.append(el('section', { class: 'regla', 'data-rule': rule.rule, 'aria-label': RULE_TITLES[rule.rule] || rule.rule },
      el('details', { open: decided || explain.length === 1 }, el('summary', null, title),
        said && said.lines.length ? el('p', { class: 'explicacion-titulo', text: said.lines[0] }) : null, lines, technical)));
  }
}

// --- Nuevo auxilio ---------------------------------------------------------------------------

const chosen = { code: '', name: '' };
let searchTimer = null;

function chooseEmployee(code, name) {
  // A search still on its way is for a text no longer there.
  clearTimeout(searchTimer);
  chosen.code = code;
  chosen.name = name;
  $('emp-elegido').textContent = 'Empleado elegido: ' + code + ' — ' + name;
  $('emp-q').value = code + ' — ' + name;
  $('emp-resultados').replaceChildren();
  $('lista-emp').value = code;
  showRoom();
}

async function searchEmployees() {
  const q = $('emp-q').value.trim();
  const list = $('emp-resultados');
  if (!q || (chosen.code && q === chosen.code + ' — ' + chosen.name)) {
    list.replaceChildren();
    return;
  }
  const r = await api('GET', '/api/employees?q=' + encodeURIComponent(q));
  if (r.status !== 200) {
    notice(errorText(r));
    return;
  }
  // An answer to an older text that came late is not shown over a newer one's.
  if ($('emp-q').value.trim() !== q) return;
  if (r.data.employees.length === 0) {
    list.replaceChildren(el('li', { class: 'ninguno', text: 'Ningún empleado coincide con «' + q + '».' }));
    return;
  }
  list.replaceChildren(...r.data.employees.map((e) => el('li', null,
    el('button', { type: 'button', 'data-code': e.code, onclick: () => { chooseEmployee(e.code, e.name); $('aux').focus(); } },
      e.code + ' — ' + e.name))));
}

function resultKeys(ev) {
  const buttons = Array.from($('emp-resultados').querySelectorAll('button'));
  if (buttons.length === 0) return;
  const at = buttons.indexOf(document.activeElement);
  if (ev.key === 'ArrowDown') {
    ev.preventDefault();
    buttons[Math.min(at + 1, buttons.length - 1)].focus();
  } else if (ev.key === 'ArrowUp') {
    ev.preventDefault();
    if (at <= 0) $('emp-q').focus(); else buttons[at - 1].focus();
  } else if (ev.key === 'Escape') {
    $('emp-resultados').replaceChildren();
    $('emp-q').focus();
  }
}

// The row as the form holds it; null (and a notice) when something is missing.
function proposedRow() {
  const typed = $('emp-q').value.trim();
  const employee = chosen.code && typed === chosen.code + ' — ' + chosen.name ? chosen.code : typed;
  const amountText = $('cuota').value.trim();
  const missing = [];
  if (!employee) missing.push('el empleado');
  if (!$('aux').value) missing.push('el tipo de auxilio');
  if (!$('inicio').value) missing.push('la fecha de inicio');
  if (!amountText) missing.push('la cuota');
  if (missing.length) {
    notice('Falta ' + missing.join(', ') + '.');
    return null;
  }
  const amount = parseCuota(amountText);
  if (amount === null) {
    notice('La cuota no es un valor: escríbala con puntos de miles y coma decimal (p. ej. 2.500.000,00).');
    $('cuota').focus();
    return null;
  }
  const axe = { EMPLEADO: employee, AUXILIO: $('aux').value, F_INI: $('inicio').value, CUOTA: amount };
  const number = $('numero').value.trim();
  if (number) axe.N_AUXILIO = number;
  return { axe };
}

function showVerdict(response, proposed, stored) {
  const v = $('veredicto');
  const before = proposed.axe.CUOTA;
  const after = response.axe ? response.axe.CUOTA : before;
  const passes = response.numero !== 0;
  const cut = passes && after !== before;
  let text;
  if (!passes) {
    // The rule that decided, by its name.
    const decided = (response.explain || []).find((w) => w.outcome === 'rejected');
    const rule = decided && RULE_TITLES[decided.rule] ? ' — ' + RULE_TITLES[decided.rule].toLowerCase() : '';
    text = 'RECHAZADO' + rule + (stored ? ' — no se grabó' : '');
  } else if (cut) {
    text = 'ACEPTADO CON RECORTE — de ' + money(before) + ' a ' + money(after);
  } else {
    text = 'ACEPTADO';
  }
  if (passes) text += stored ? ' — grabado con el N.º ' + response.stored : ' (solo verificado; no se grabó)';
  v.textContent = text;
  v.className = 'veredicto ' + (!passes ? 'rechazado' : cut ? 'recortado' : 'aceptado');
  $('mensajes').replaceChildren(...(response.lines || []).map((l) => el('li', { text: l })));
  if ((response.lines || []).length === 0) $('mensajes').append(el('li', { text: '(sin mensajes)' }));
  for (const w of response.warnings || []) $('mensajes').append(el('li', { text: 'Aviso: ' + w }));
  renderWorking($('trabajo'), response.explain, response.working);
  $('resultado').hidden = false;
  // On a phone the verdict is below the form: brought into view.
  if (window.innerWidth < 640) v.scrollIntoView({ block: 'start' });
}

function confirmDuplicate(number) {
  return new Promise((resolve) => {
    const dialog = $('dialogo-duplicado');
    $('duplicado-texto').textContent = 'Ya está grabado un auxilio igual (mismo empleado, tipo, fecha de inicio y cuota): N.º ' +
      number + '. ¿Grabarlo otra vez?';
    const finish = (value) => {
      $('duplicado-si').removeEventListener('click', yes);
      $('duplicado-no').removeEventListener('click', no);
      dialog.close();
      resolve(value);
    };
    const yes = () => finish(true);
    const no = () => finish(false);
    $('duplicado-si').addEventListener('click', yes);
    $('duplicado-no').addEventListener('click', no);
    dialog.showModal();
    $('duplicado-no').focus();
  });
}

// What still fits for the employee, type and date chosen, before an amount is typed.
async function showRoom() {
  const p = $('disponible');
  const typed = $('emp-q').value.trim();
  const employee = chosen.code && typed === chosen.code + ' — ' + chosen.name ? chosen.code : '';
  const auxilio = $('aux').value, start = $('inicio').value;
  if (!employee || !auxilio || !start) {
    p.hidden = true;
    return;
  }
  const asked = employee + '|' + auxilio + '|' + start;
  p.dataset.asked = asked;
  const r = await api('GET', '/api/room?employee=' + encodeURIComponent(employee) + '&auxilio=' +
    encodeURIComponent(auxilio) + '&start=' + encodeURIComponent(start));
  if (p.dataset.asked !== asked) return;  // a newer choice was made meanwhile
  if (r.status !== 200) {
    p.hidden = true;
    return;
  }
  const room = r.data, cap = room.cap;
  const bar = $('disponible-barra');
  bar.hidden = true;
  let text;
  if (room.blocked_by && room.blocked_by !== 'cap') {
    text = 'No se puede grabar: ' + RULE_TITLES[room.blocked_by].toLowerCase() +
      (room.until ? ' (hasta el ' + room.until + ')' : '');
  } else if (cap.mode === 'ceiling' && cap.room !== null) {
    text = cap.room <= 0 ? 'El tope anual está completo: no cabe ninguna cuota.'
      : 'Disponible este año: ' + money(cap.room) + (cap.ceiling !== null ? ' de ' + money(cap.ceiling) : '');
    if (cap.ceiling) {
      bar.max = cap.ceiling;
      // Near the ceiling reads as a warning, full as a stop.
      bar.low = cap.ceiling * 0.7;
      bar.high = cap.ceiling * 0.9;
      bar.optimum = 0;
      bar.value = Math.max(0, cap.ceiling - cap.room);
      bar.title = 'Usado ' + money(bar.value) + ' de ' + money(cap.ceiling);
      bar.hidden = false;
    }
  } else if (cap.mode === 'range' && cap.lower !== null && cap.upper !== null) {
    text = room.blocked_by === 'cap' ? 'Ninguna cuota queda dentro del rango del tope.'
      : 'Cuota permitida entre ' + money(cap.lower) + ' y ' + money(cap.upper) + '.';
  } else {
    text = 'Sin tope anual para este tipo de auxilio.';
  }
  $('disponible-texto').textContent = text;
  p.className = 'disponible' + (room.passes ? '' : ' bloqueado');
  p.hidden = false;
}

// A request that takes more than a second says what it waits for, and
// the clerk may stop waiting (the service may still finish it).
async function waited(call) {
  const stop = new AbortController();
  const timer = setTimeout(() => {
    $('espera-texto').textContent = 'La base está ocupada por otra grabación; esperando…';
    $('espera-cancelar').onclick = () => stop.abort();
    $('espera').hidden = false;
  }, 1000);
  try {
    return await call(stop.signal);
  } finally {
    clearTimeout(timer);
    $('espera').hidden = true;
  }
}

async function submitRow(store) {
  notice('');
  const row = proposedRow();
  if (!row) return;
  const buttons = [$('verificar'), $('grabar')];
  buttons.forEach((b) => { b.disabled = true; });
  // An old verdict never stands under a new answer or a new error.
  $('resultado').hidden = true;
  try {
    let r = await waited((signal) => api('POST', store ? '/api/rows' : '/api/check', row, undefined, signal));
    // The same row stored already: grabbed again by mistake, unless the clerk says otherwise.
    if (store && r.status === 409 && r.data && r.data.code === 'duplicate' &&
        await confirmDuplicate(r.data.duplicate_of)) {
      r = await waited((signal) => api('POST', '/api/rows', Object.assign({ duplicate_ok: true }, row), undefined, signal));
    }
    if (r.status === 200 || r.status === 201) {
      showVerdict(r.data, row, store);
      if (store && r.data.stored) {
        $('lista-emp').value = row.axe.EMPLEADO;
        showRoom();
      }
    } else {
      $('resultado').hidden = true;
      notice(errorText(r));
    }
  } finally {
    buttons.forEach((b) => { b.disabled = false; });
  }
}

// --- Auxilios del empleado ---------------------------------------------------------------------

const auxilioNames = {};

async function listRows() {
  notice('');
  const typed = $('lista-emp').value.trim();
  if (!typed) {
    notice('Escriba el código o el nombre del empleado.');
    $('lista-emp').focus();
    return;
  }
  // A code or any part of a name: one employee found is the one meant.
  let employee = typed;
  const found = await api('GET', '/api/employees?q=' + encodeURIComponent(typed));
  if (found.status === 200 && !found.data.employees.some((e) => e.code === typed)) {
    const matches = found.data.employees;
    if (matches.length === 0) {
      $('lista-tabla').hidden = true;
      $('lista-estado').textContent = 'Ningún empleado coincide con «' + typed + '».';
      return;
    }
    if (matches.length > 1) {
      $('lista-tabla').hidden = true;
      $('lista-estado').replaceChildren('Varios empleados coinciden; elija uno: ',
        ...matches.slice(0, 10).map((e) => el('button', { type: 'button', class: 'enlace',
          onclick: () => { $('lista-emp').value = e.code; listRows(); } }, e.code + ' — ' + e.name)));
      return;
    }
    employee = matches[0].code;
    $('lista-emp').value = employee;
  }
  let path = '/api/rows?employee=' + encodeURIComponent(employee);
  if ($('lista-aux').value) path += '&auxilio=' + encodeURIComponent($('lista-aux').value);
  const r = await api('GET', path);
  const table = $('lista-tabla');
  if (r.status !== 200) {
    table.hidden = true;
    $('lista-estado').textContent = '';
    notice(errorText(r));
    return;
  }
  const rows = r.data.rows;
  $('lista-estado').textContent = rows.length === 0 ? 'El empleado no tiene auxilios grabados.'
    : rows.length + (rows.length === 1 ? ' auxilio grabado.' : ' auxilios grabados.');
  table.querySelector('tbody').replaceChildren(...rows.map((row) => {
    const approvable = row.ESTADOAXE === 'Pendiente' && myRoles.has('approver');
    const actions = el('div', { class: 'acciones' },
      !approvable ? null : el('button', { type: 'button', class: 'principal', 'data-number': row.N_AUXILIO,
        'aria-label': 'Aprobar el auxilio N.º ' + row.N_AUXILIO, onclick: () => approve(row.N_AUXILIO) }, 'Aprobar'),
      el('button', { type: 'button', 'aria-label': 'Ver el historial del auxilio N.º ' + row.N_AUXILIO,
        onclick: () => showAudit(row.N_AUXILIO) }, 'Historial'));
    return el('tr', { 'data-number': row.N_AUXILIO },
      el('td', { text: row.N_AUXILIO }),
      el('td', { text: row.AUXILIO + (auxilioNames[row.AUXILIO] ? ' — ' + auxilioNames[row.AUXILIO] : '') }),
      el('td', { text: row.F_INI || '—' }),
      el('td', { class: 'num', text: money(row.CUOTA) }),
      el('td', { class: 'estado', text: row.ESTADOAXE || '—' }),
      el('td', null, actions));
  }));
  labelCells(table);
  table.hidden = false;
}

async function approve(number) {
  notice('');
  const r = await api('POST', '/api/rows/approve', { numbers: [number] });
  if (r.status !== 200) {
    notice(errorText(r));
    return;
  }
  await listRows();
  $('lista-estado').textContent = 'Auxilio N.º ' + number + ' aprobado. ' + $('lista-estado').textContent;
}

const VERDICTS = {
  stored: 'grabado', 'stored-cut-down': 'grabado con recorte', rejected: 'rechazado',
  duplicate: 'repetido (ya hay uno igual grabado)',
  'already-stored': 'ya estaba grabado', conflict: 'número ocupado por otro auxilio', 'not-validated': 'no validado',
};

const ACTIONS = { approve: 'aprobado', reject: 'rechazado', void: 'anulado' };

async function showAudit(number) {
  const r = await api('GET', '/api/audit?number=' + encodeURIComponent(number));
  if (r.status !== 200) {
    notice(errorText(r));
    return;
  }
  $('auditoria-titulo').textContent = 'Historial del auxilio N.º ' + number;
  $('auditoria-registros').replaceChildren(...r.data.records.map((rec) => {
    const working = el('div', { class: 'trabajo' });
    renderWorking(working, rec.explain, rec.working);
    const who = rec.user ? ' — por ' + rec.user : '';
    if (rec.action && ACTIONS[rec.action]) {
      return el('article', { class: 'registro' },
        el('h3', { text: localTime(rec.when) + ' — ' + ACTIONS[rec.action] + who }),
        rec.detail ? el('p', { text: 'Motivo: ' + rec.detail }) : null);
    }
    return el('article', { class: 'registro' },
      el('h3', { text: localTime(rec.when) + ' — ' + (VERDICTS[rec.verdict] || rec.verdict) + who }),
      el('p', { text: 'Propuesto: empleado ' + rec.row.EMPLEADO + ', auxilio ' + rec.row.AUXILIO + ', inicio ' +
        rec.row.F_INI + ', cuota ' + money(rec.row.CUOTA) }),
      rec.lines.length ? el('ul', { class: 'mensajes' }, ...rec.lines.map((l) => el('li', { text: l }))) : null,
      el('h4', { text: 'Cómo se calculó' }), working);
  }));
  $('auditoria').hidden = false;
  $('auditoria-titulo').tabIndex = -1;
  $('auditoria-titulo').focus();
}

// --- Pendientes de aprobar -----------------------------------------------------------------------

async function listPending(message) {
  notice('');
  const r = await api('GET', '/api/pending');
  const table = $('pendientes-tabla');
  if (r.status !== 200) {
    table.hidden = true;
    notice(errorText(r));
    return;
  }
  const rows = r.data.rows;
  $('pendientes-estado').textContent = (message ? message + ' ' : '') + (rows.length === 0
    ? 'No hay auxilios pendientes de otros usuarios.'
    : rows.length + (rows.length === 1 ? ' auxilio pendiente.' : ' auxilios pendientes.'));
  table.querySelector('tbody').replaceChildren(...rows.map((row) => el('tr', { 'data-number': row.N_AUXILIO },
    el('td', { text: row.N_AUXILIO }),
    el('td', { text: row.EMPLEADO }),
    el('td', { text: row.AUXILIO + (auxilioNames[row.AUXILIO] ? ' — ' + auxilioNames[row.AUXILIO] : '') }),
    el('td', { text: row.F_INI || '—' }),
    el('td', { class: 'num', text: money(row.CUOTA) }),
    el('td', { text: row.entered_by || '—' }),
    el('td', null, el('div', { class: 'acciones' },
      el('button', { type: 'button', class: 'principal', 'aria-label': 'Aprobar el auxilio N.º ' + row.N_AUXILIO,
        onclick: () => decide('approve', row.N_AUXILIO) }, 'Aprobar'),
      el('button', { type: 'button', 'aria-label': 'Rechazar el auxilio N.º ' + row.N_AUXILIO,
        onclick: () => decide('reject', row.N_AUXILIO) }, 'Rechazar'),
      el('button', { type: 'button', 'aria-label': 'Ver el historial del auxilio N.º ' + row.N_AUXILIO,
        onclick: () => showAudit(row.N_AUXILIO) }, 'Historial'))))));
  labelCells(table);
  table.hidden = rows.length === 0;
}

function askReason() {
  return new Promise((resolve) => {
    const dialog = $('dialogo-rechazo');
    const form = $('form-rechazo');
    const finish = (value) => {
      form.removeEventListener('submit', done);
      $('rechazo-cancelar').removeEventListener('click', cancel);
      dialog.close();
      resolve(value);
    };
    const done = (ev) => {
      ev.preventDefault();
      const reason = $('rechazo-motivo').value.trim();
      if (!reason) return;
      $('rechazo-motivo').value = '';
      finish(reason);
    };
    const cancel = () => finish(null);
    form.addEventListener('submit', done);
    $('rechazo-cancelar').addEventListener('click', cancel);
    dialog.showModal();
    $('rechazo-motivo').focus();
  });
}

async function decide(action, number) {
  let body = { numbers: [number] };
  if (action === 'reject') {
    const reason = await askReason();
    if (!reason) return;
    body = { numbers: [number], reason };
  }
  const r = await api('POST', '/api/rows/' + action, body);
  if (r.status !== 200) {
    notice(errorText(r));
    return;
  }
  await listPending('Auxilio N.º ' + number + (action === 'approve' ? ' aprobado.' : ' rechazado.'));
}

// --- Parámetros ------------------------------------------------------------------------------------

const MEANINGS = {
  'AXE:Debug': 'distinto de 0: se escriben líneas de traza',
  'AXE:MNJ_TOPE': 'modo del tope: S rango, P tope con recorte; otro: sin tope',
  'AXE:TPCLD': 'J: días calendario sobre 365; otro: año de 360 días',
  'AXE:TOPE_DESDE': 'límite inferior (S) o tope (P), en centésimas',
  'AXE:TOPE_HASTA': 'límite superior (S), en centésimas',
  'AXE:FactorPag': 'porcentaje de pago en centésimas; 0 o menos es 100',
  'AXE:TopeOtraMoneda': 'distinto de 0: el tope está en otra moneda',
  'AXE:TopeMND_PATRON': 'moneda del tope',
  'AXE:TopeMND_PAGO': 'moneda del pago',
  'AXE:AgrAuxilios': 'código de agrupación; vacío o N: sin agrupación',
  'AXE:TipoCuota': 'A: se acumulan las cuotas grabadas',
  'AXE:MNJ_TVIDA': 'S: regla de una vez en la vida activa',
  'AXE:MNJ_ANO': 'S: regla de una vez por periodo activa',
  'AXE:DIAS_ANO': 'duración del periodo hacia atrás, en días',
  'AXE:MNJ_SALMIN': 'S: regla de salario mínimo activa',
  'AXE:TP_SALMIN': 'E empresa, C convención; otro: mínimo legal',
  'AXE:TP_VAL_SALARIO': 'comparación: P, N, G, D o H; otro: ninguna',
  'AXE:VR_TP_VAL_SALMIN': 'porcentaje (P) o múltiplo (N)',
};

const HUNDREDTHS = new Set(['AXE:TOPE_DESDE', 'AXE:TOPE_HASTA', 'AXE:FactorPag']);

// A hundredths value as the clerk reads it: 30000000 is 300.000,00.
function hundredthsText(name, value) {
  return HUNDREDTHS.has(name) && /^\d+$/.test(value) ? '= ' + money(Number(value) / 100) : '';
}

function dayText(iso) {
  return iso ? iso : 'siempre';
}

async function loadParams() {
  notice('');
  const concept = $('concepto').value.trim();
  if (!concept) {
    notice('Escriba el concepto.');
    $('concepto').focus();
    return;
  }
  const r = await api('GET', '/api/params/' + encodeURIComponent(concept));
  const table = $('param-tabla');
  $('simulacion').hidden = true;
  $('historial-param').hidden = true;
  if (r.status !== 200) {
    table.hidden = true;
    $('param-fecha').hidden = true;
    notice(errorText(r));
    return;
  }
  const set = r.data.params.filter((p) => p.value !== null).length;
  const types = r.data.auxilios.map((t) => t.code + ' ' + t.name).join(', ');
  $('param-titulo').textContent = 'Parámetros del concepto ' + r.data.concept + ' vigentes hoy';
  $('param-estado').textContent = set + ' de ' + r.data.params.length + ' parámetros definidos. ' +
    (types ? 'Tipos de auxilio: ' + types + '.' : 'Ningún tipo de auxilio usa este concepto.');
  if (!$('param-desde').value) $('param-desde').value = todayThere();
  table.querySelector('tbody').replaceChildren(...r.data.params.map((p, i) => {
    const id = 'param-valor-' + i;
    const input = el('input', { id, type: 'text', autocomplete: 'off', value: p.value === null ? '' : p.value,
      placeholder: p.value === null ? '(sin definir)' : null });
    const shown = el('span', { class: 'nota', text: hundredthsText(p.name, input.value) });
    input.addEventListener('input', () => { shown.textContent = hundredthsText(p.name, input.value); });
    const simulate = el('button', { type: 'button', class: 'secundario', 'aria-label': 'Simular un cambio de ' + p.name,
      onclick: () => simulateParam(r.data.concept, p.name, input) }, 'Simular');
    const save = el('button', { type: 'button', 'aria-label': 'Guardar ' + p.name,
      onclick: () => saveParam(r.data.concept, p.name, input) }, 'Guardar');
    const history = el('button', { type: 'button', class: 'secundario', 'aria-label': 'Historial de ' + p.name,
      onclick: () => showParamHistory(r.data.concept, p.name) }, 'Historial');
    return el('tr', null,
      el('td', null, el('code', { text: p.name })),
      el('td', { text: MEANINGS[p.name] || p.meaning }),
      el('td', null, el('label', { for: id, class: 'oculto', text: 'Valor de ' + p.name }), input, shown),
      el('td', { text: p.value === null ? '—' : dayText(p.from) }),
      el('td', { class: 'acciones-fila' }, simulate, save, history));
  }));
  labelCells(table);
  table.hidden = false;
  $('param-fecha').hidden = false;
}

async function saveParam(concept, name, input) {
  notice('');
  const from = $('param-desde').value;
  const r = await api('PUT', '/api/params/' + encodeURIComponent(concept) + '/' + encodeURIComponent(name),
    from ? { value: input.value, from } : { value: input.value });
  if (r.status !== 200) {
    notice(errorText(r) + (r.data && r.data.code === 'param-value' ? ' ' + name + ': ' + MEANINGS[name] + '.' : ''));
    return false;
  }
  // The table as it now stands, with the day each value is in force from.
  await loadParams();
  $('param-estado').textContent = 'Guardado ' + name + ' = "' + r.data.stored + '" desde ' + r.data.from +
    ' (antes: ' + (r.data.before === null ? 'sin definir' : '"' + r.data.before + '"') + ').';
  return true;
}

const REPLAY_VERDICTS = { stored: 'guardado', 'stored-cut-down': 'recortado', rejected: 'rechazado',
  'not-validated': 'sin validar' };

function replayVerdict(v) {
  const word = REPLAY_VERDICTS[v.verdict] || v.verdict;
  return v.verdict === 'stored' || v.verdict === 'stored-cut-down' ? word + ', ' + money(v.installment) : word;
}

// The rows a change would decide differently, before it is saved.
async function simulateParam(concept, name, input) {
  notice('');
  const from = $('param-desde').value || todayThere();
  const box = $('simulacion');
  $('historial-param').hidden = true;
  $('simulacion-resumen').textContent = 'Simulando…';
  $('simulacion-tabla').hidden = true;
  box.hidden = false;
  const r = await waited((signal) => api('POST', '/api/replay',
    { versions: [{ concept, name, value: input.value, from }] }, undefined, signal));
  if (r.status !== 200) {
    box.hidden = true;
    notice(errorText(r) + (r.data && r.data.code === 'replay-version' ? ' ' + name + ': ' + MEANINGS[name] + '.' : ''));
    return;
  }
  const s = r.data.summary;
  $('simulacion-titulo').textContent = 'Simular un cambio: ' + name + ' = "' + input.value + '" desde ' + from;
  $('simulacion-resumen').textContent = 'De ' + s.replayed + ' auxilios grabados: ' + s.unchanged + ' sin cambio, ' +
    s.rejected + ' se rechazarían, ' + s.cut_down + ' se recortarían, ' + s.passing + ' pasarían sin recorte' +
    (s.not_validated ? ', ' + s.not_validated + ' sin validar' : '') + '. Nada se ha guardado todavía.';
  const table = $('simulacion-tabla');
  table.querySelector('tbody').replaceChildren(...r.data.rows.map((row) => {
    const lines = (row.now.working || []).flatMap((w) => w.lines);
    return el('tr', null,
      el('td', { text: String(row.number) }),
      el('td', { text: row.employee }),
      el('td', { text: row.auxilio }),
      el('td', { text: row.start || '—' }),
      el('td', { text: money(row.installment) }),
      el('td', { text: replayVerdict(row.stored) }),
      el('td', null, el('strong', { text: replayVerdict(row.now) })),
      el('td', null, el('details', { class: 'tecnico' }, el('summary', { text: 'Ver' }),
        el('ul', { class: 'explicacion' }, ...row.now.lines.concat(lines).map((l) => el('li', { text: l.trim() }))))));
  }));
  labelCells(table);
  table.hidden = r.data.rows.length === 0;
  const value = input.value;
  $('simulacion-guardar').onclick = () => saveParam(concept, name, { value });
  $('simulacion-cancelar').onclick = () => { box.hidden = true; };
  $('simulacion-guardar').focus();
}

async function showParamHistory(concept, name) {
  notice('');
  const r = await api('GET', '/api/history?' + new URLSearchParams({ table: 'CPT', key: concept, name }));
  if (r.status !== 200) {
    notice(errorText(r));
    return;
  }
  $('simulacion').hidden = true;
  $('historial-titulo').textContent = 'Historial de ' + name + ' (concepto ' + concept + ')';
  const table = $('historial-tabla');
  table.querySelector('tbody').replaceChildren(...r.data.versions.map((v) => el('tr', null,
    el('td', { text: dayText(v.from) }),
    el('td', null, el('code', { text: '"' + v.value + '"' }), ' ', hundredthsText(name, v.value)),
    el('td', { text: v.own ? 'en la tabla CPT' : localTime(v.recorded) }),
    el('td', { text: v.user || '—' }),
    el('td', { text: v.in_force ? 'vigente' : '' }))));
  if (r.data.versions.length === 0) {
    table.querySelector('tbody').append(el('tr', null, el('td', { colspan: 5, text: 'Nunca se ha definido.' })));
  }
  labelCells(table);
  $('historial-param').hidden = false;
  $('historial-param').scrollIntoView({ block: 'nearest' });
}

// The minimums, rates and salaries, each change from a day on.
function valueKind() {
  const v = $('valor-tipo').value;
  return v.startsWith('VSY:') ? { table: 'VSY', name: v.slice(4), key: '' } : v === 'MNDC'
    ? { table: 'MNDC', key: $('moneda-origen').value.trim().toUpperCase(), name: $('moneda-destino').value.trim().toUpperCase() }
    : { table: 'HSL', key: $('valor-empleado').value.trim(), name: '' };
}

function showValueFields() {
  const table = valueKind().table;
  $('campo-moneda').hidden = table !== 'MNDC';
  $('campo-moneda-destino').hidden = table !== 'MNDC';
  $('campo-valor-empleado').hidden = table !== 'HSL';
  $('valor-tabla').hidden = true;
  $('valor-estado').textContent = '';
}

function valueText(table, v) {
  return table === 'MNDC' ? String(v) : money(Number(v));
}

async function saveValue() {
  notice('');
  const kind = valueKind();
  const text = $('valor-monto').value.trim();
  // A rate has decimals of its own (0,00025); an amount is money.
  const amount = kind.table === 'MNDC' ? (/^\d+([.,]\d+)?$/.test(text) ? Number(text.replace(',', '.')) : null)
    : parseCuota(text);
  if (amount === null) {
    notice(kind.table === 'MNDC' ? 'La tasa no es un número (4100 o 0,00025).' : 'El valor no es un monto (1.500.000,00).');
    $('valor-monto').focus();
    return;
  }
  const body = { table: kind.table, key: kind.key, name: kind.name, amount };
  if ($('valor-desde').value) body.from = $('valor-desde').value;
  const r = await api('POST', '/api/versions', body);
  if (r.status !== 200) {
    notice(errorText(r));
    return;
  }
  $('valor-estado').textContent = 'Guardado ' + $('valor-tipo').selectedOptions[0].textContent +
    (kind.key ? ' ' + kind.key + (kind.name ? ' a ' + kind.name : '') : '') + ' = ' + valueText(kind.table, r.data.value) +
    ' desde ' + r.data.from + ' (antes: ' + (r.data.before === null ? 'sin definir' : valueText(kind.table, r.data.before)) + ').';
  showValueHistory(false);
}

async function showValueHistory(clear = true) {
  if (clear) notice('');
  const kind = valueKind();
  const r = await api('GET', '/api/history?' + new URLSearchParams({ table: kind.table, key: kind.key, name: kind.name }));
  if (r.status !== 200) {
    notice(errorText(r));
    return;
  }
  const table = $('valor-tabla');
  $('valor-tabla-titulo').textContent = 'Historial: ' + $('valor-tipo').selectedOptions[0].textContent;
  table.querySelector('tbody').replaceChildren(...r.data.versions.map((v) => el('tr', null,
    el('td', { text: kind.table === 'MNDC' ? v.key + ' a ' + v.name : kind.table === 'HSL' ? v.key : v.name }),
    el('td', { text: dayText(v.from) }),
    el('td', { text: valueText(kind.table, v.value) }),
    el('td', { text: v.own ? 'en la tabla ' + kind.table : localTime(v.recorded) }),
    el('td', { text: v.user || '—' }),
    el('td', { text: v.in_force ? 'vigente' : '' }))));
  if (r.data.versions.length === 0) {
    table.querySelector('tbody').append(el('tr', null, el('td', { colspan: 6, text: 'Nunca se ha definido.' })));
  }
  labelCells(table);
  table.hidden = false;
}

// --- Importar ---------------------------------------------------------------------------------------

function upload(file) {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    const bar = $('progreso');
    xhr.open('POST', '/api/import?name=' + encodeURIComponent(file.name));
    xhr.setRequestHeader('Content-Type', 'text/csv');
    for (const [k, v] of Object.entries(authHeaders())) xhr.setRequestHeader(k, v);
    xhr.upload.onprogress = (ev) => {
      if (ev.lengthComputable) bar.value = Math.round((ev.loaded / ev.total) * 90);
    };
    xhr.upload.onload = () => { bar.value = 90; $('import-estado').textContent = 'Archivo enviado; revisando filas…'; };
    xhr.onload = () => {
      let data = null;
      try { data = JSON.parse(xhr.responseText); } catch (e) { data = null; }
      resolve({ status: xhr.status, data });
    };
    xhr.onerror = () => resolve({ status: 0, data: { error: 'No hay conexión con el servicio.' } });
    xhr.send(file);
  });
}

const SUMMARY = [
  ['rows', 'Filas leídas'], ['stored', 'Grabadas'], ['stored_cut_down', 'Grabadas con recorte'],
  ['rejected', 'Rechazadas'], ['bad', 'Con error'], ['already_stored', 'Ya grabadas'], ['done_before', 'Hechas antes'],
];

// The last import's report, to be downloaded as CSV with each line as the file had it.
let lastReport = null;

function csvField(v) {
  const t = String(v === null || v === undefined ? '' : v);
  return /[";\n\r]/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
}

// A line of the import report in the clerk's words: a row not stored by
// the code of why (with the column it names), the rules' own lines as they are.
function lineText(l) {
  if (l.reason && ERRORS[l.reason]) {
    const column = /\b(EMPLEADO|AUXILIO|F_INI|CUOTA|N_AUXILIO|ESTADOAXE|DUPLICADO)\b/.exec(l.messages || '');
    return ERRORS[l.reason] + (column ? ' (' + column[1] + ')' : '');
  }
  return l.messages || '';
}

function downloadReport() {
  if (!lastReport) return;
  const rows = [['Línea', 'Resultado', 'Número', 'Motivo', 'Línea del archivo']];
  for (const l of lastReport.lines) {
    rows.push([l.line, VERDICTS[l.verdict] || (l.verdict === 'bad' ? 'fila con error' : l.verdict),
      l.number === null ? '' : l.number, lineText(l), lastReport.original[l.line - 1] || '']);
  }
  // Semicolons and a byte order mark: a spreadsheet in a Colombian locale opens it as it is.
  const text = '\ufeff' + rows.map((r) => r.map(csvField).join(';')).join('\r\n') + '\r\n';
  const a = el('a', { href: URL.createObjectURL(new Blob([text], { type: 'text/csv;charset=utf-8' })),
    download: 'informe-' + lastReport.file.replace(/\.csv$/i, '') + '.csv' });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

async function importFile() {
  notice('');
  const file = $('archivo').files[0];
  if (!file) {
    notice('Elija un archivo CSV.');
    $('archivo').focus();
    return;
  }
  const bar = $('progreso');
  bar.value = 0;
  $('import-estado').textContent = 'Enviando ' + file.name + '…';
  $('importar').disabled = true;
  let r;
  try {
    r = await upload(file);
    while (r.status === 401) {
      await askWhoAgain(r.data);
      r = await upload(file);
    }
  } finally {
    $('importar').disabled = false;
  }
  bar.value = 100;
  if (!r.data || !r.data.summary) {
    $('import-estado').textContent = '';
    notice(errorText(r));
    return;
  }
  const s = r.data.summary;
  if (r.status !== 200) notice(errorText(r));
  $('import-estado').textContent = s.already_imported ? 'Este archivo ya se importó completo; no se hizo nada.'
    : 'Importación de ' + r.data.file + (r.status === 200 ? ' terminada.' : ' detenida.');
  $('import-resumen').replaceChildren(...SUMMARY.flatMap(([k, label]) => [el('dt', { text: label }), el('dd', { text: s[k] })]));
  $('import-resumen').hidden = false;
  const original = (await file.text()).split(/\r?\n/);
  lastReport = { file: r.data.file, lines: r.data.lines, original };
  $('import-descargar').hidden = false;
  $('import-tabla').querySelector('tbody').replaceChildren(...r.data.lines.map((l) => {
    const said = lineText(l);
    const bad = l.verdict === 'bad' || l.verdict === 'conflict' || l.verdict === 'not-validated' ||
      l.verdict === 'duplicate';
    return el('tr', { class: bad ? 'malo' : null },
      el('td', { text: l.line }),
      el('td', { text: (VERDICTS[l.verdict] || (l.verdict === 'bad' ? 'fila con error' : l.verdict)) }),
      el('td', { text: l.number === null ? '—' : l.number }),
      el('td', { text: said }));
  }));
  labelCells($('import-tabla'));
  $('import-tabla').hidden = false;
}

// --- master data -------------------------------------------------------------------------------------

const MASTER_KINDS = [['employees', 'Empleados (EMP)'], ['salaries', 'Salarios (HSL)'],
  ['auxilio-types', 'Tipos de auxilio (AXT)'], ['groupings', 'Agrupaciones (CAD)'],
  ['payroll-types', 'Tipos de nómina (TNM)'], ['minimums', 'Salarios mínimos (VSY)'],
  ['rates', 'Tasas de cambio (MNDC)'], ['params', 'Parámetros de concepto (CPT)']];
const LOAD_VERDICTS = { stored: 'guardada', updated: 'actualizada', unchanged: 'sin cambios', bad: 'línea con error' };
// What a load would have done when a bad line kept it from storing.
const LOAD_WOULD = { stored: 'se guardaría', updated: 'se actualizaría', unchanged: 'sin cambios', bad: 'línea con error' };
const LOAD_REASONS = {
  date: 'no es una fecha (DD/MM/AAAA o AAAA-MM-DD)', amount: 'no es un valor (p. ej. 2.500.000,00)',
  number: 'no es un número', 'key-empty': 'falta: es parte de la clave', fields: 'no tiene las columnas del encabezado',
  control: 'tiene un carácter de control', csv: 'no se puede leer como CSV',
};

// A load line's detail in the clerk's words: the changes as they are
// (column names and values), a bad line by its reason.
function loadDetail(l) {
  if (l.verdict !== 'bad') return l.detail || '';
  const why = LOAD_REASONS[l.reason] || 'línea con error';
  return l.column ? l.column + ': ' + why : why.charAt(0).toUpperCase() + why.slice(1);
}

async function loadMaster() {
  notice('');
  const file = $('cargar-archivo').files[0];
  if (!file) {
    notice('Elija un archivo CSV.');
    $('cargar-archivo').focus();
    return;
  }
  const query = new URLSearchParams({ name: file.name });
  if ($('cargar-latin1').checked) query.set('encoding', 'latin1');
  if ($('cargar-omitir').checked) query.set('skip_bad', '1');
  $('cargar').disabled = true;
  let r;
  try {
    r = await api('POST', '/api/load/' + $('cargar-tipo').value + '?' + query, file, 'text/csv');
  } finally {
    $('cargar').disabled = false;
  }
  if (!r.data || !r.data.summary) {
    $('cargar-estado').textContent = '';
    $('cargar-tabla').hidden = true;
    notice(errorText(r));
    return;
  }
  if (r.status !== 200) notice(errorText(r));
  const s = r.data.summary;
  $('cargar-estado').textContent = (r.data.committed ? 'Cargado — ' : 'No se guardó nada — ') + 'nuevas: ' + s.stored +
    ', actualizadas: ' + s.updated + ', sin cambios: ' + s.unchanged + ', con error: ' + s.bad + '.';
  $('cargar-tabla').querySelector('tbody').replaceChildren(...r.data.lines.map((l) =>
    el('tr', { class: l.verdict === 'bad' ? 'malo' : null },
      el('td', { text: l.line }),
      el('td', { text: (r.data.committed ? LOAD_VERDICTS : LOAD_WOULD)[l.verdict] || l.verdict }),
      el('td', { text: loadDetail(l) }))));
  labelCells($('cargar-tabla'));
  $('cargar-tabla').hidden = false;
}

async function exportMaster() {
  notice('');
  const kind = $('exportar-tipo').value;
  const format = $('exportar-formato').value;
  const query = format === 'xlsx' ? 'format=xlsx' : 'format=csv&dialect=' + (format === 'csv-es' ? 'es-CO' : 'plain');
  let res;
  try {
    res = await fetch('/api/export/' + kind + '?' + query, { headers: authHeaders(), credentials: 'same-origin', cache: 'no-store' });
  } catch (e) {
    notice('No hay conexión con el servicio.');
    return;
  }
  if (res.status === 401) {
    sessionStorage.removeItem(TOKEN_KEY);
    await askToken(true);
    return exportMaster();
  }
  if (res.status !== 200) {
    let data = null;
    try { data = await res.json(); } catch (e) { data = null; }
    notice(errorText({ status: res.status, data }));
    return;
  }
  const name = kind + (format === 'xlsx' ? '.xlsx' : '.csv');
  const link = el('a', { href: URL.createObjectURL(await res.blob()), download: name, text: name });
  $('exportar-estado').replaceChildren('Listo: ', link);
  link.click();
}

// --- start --------------------------------------------------------------------------------------------

async function loadAuxilios() {
  const r = await api('GET', '/api/auxilios');
  if (r.status !== 200) {
    notice(errorText(r));
    return;
  }
  const concepts = new Set();
  $('aux').replaceChildren(el('option', { value: '', text: 'Elija…' }));
  for (const t of r.data.auxilios) {
    auxilioNames[t.code] = t.name;
    concepts.add(t.concept);
    $('aux').append(el('option', { value: t.code, text: t.code + ' — ' + t.name }));
    $('lista-aux').append(el('option', { value: t.code, text: t.code + ' — ' + t.name }));
  }
  $('conceptos').replaceChildren(...Array.from(concepts).sort().map((c) => el('option', { value: c })));
}

document.addEventListener('DOMContentLoaded', () => {
  setUpTabs();
  // The token is needed to go on: Escape does not close its dialog.
  $('dialogo-token').addEventListener('cancel', (ev) => ev.preventDefault());
  $('inicio').value = todayThere();
  $('cuota').addEventListener('input', showUnderstood);
  $('aux').addEventListener('change', showRoom);
  $('inicio').addEventListener('change', showRoom);
  $('emp-q').addEventListener('input', () => {
    chosen.code = '';
    $('emp-elegido').textContent = 'Ningún empleado elegido.';
    $('disponible').hidden = true;  // the room was the employee's no longer chosen
    clearTimeout(searchTimer);
    searchTimer = setTimeout(searchEmployees, 200);
  });
  $('emp-q').addEventListener('keydown', resultKeys);
  $('emp-resultados').addEventListener('keydown', resultKeys);
  $('form-nuevo').addEventListener('submit', (ev) => { ev.preventDefault(); submitRow(false); });
  $('grabar').addEventListener('click', () => submitRow(true));
  $('form-lista').addEventListener('submit', (ev) => { ev.preventDefault(); listRows(); });
  $('form-param').addEventListener('submit', (ev) => { ev.preventDefault(); loadParams(); });
  $('form-valor').addEventListener('submit', (ev) => { ev.preventDefault(); saveValue(); });
  $('valor-tipo').addEventListener('change', showValueFields);
  $('valor-historial').addEventListener('click', () => showValueHistory());
  $('form-import').addEventListener('submit', (ev) => { ev.preventDefault(); importFile(); });
  $('import-descargar').addEventListener('click', downloadReport);
  for (const [kind, label] of MASTER_KINDS) {
    $('cargar-tipo').append(el('option', { value: kind, text: label }));
    $('exportar-tipo').append(el('option', { value: kind, text: label }));
  }
  $('exportar-tipo').append(el('option', { value: 'rows', text: 'Auxilios grabados (AXE)' }),
    el('option', { value: 'audit', text: 'Auditoría de decisiones' }));
  $('form-cargar').addEventListener('submit', (ev) => { ev.preventDefault(); loadMaster(); });
  $('form-exportar').addEventListener('submit', (ev) => { ev.preventDefault(); exportMaster(); });
  $('salir').addEventListener('click', logout);
  $('tab-pendientes').addEventListener('click', () => listPending());
  // Logging in needs a name and a password: Escape does not close its dialog.
  $('dialogo-ingreso').addEventListener('cancel', (ev) => ev.preventDefault());
  showUser().then(loadAuxilios);
});
