// The page of `axe serve` in headless Chromium, as a clerk uses it: pick a
// demo employee, check a row the ceiling cuts down, see the verdict and the
// working, store it, approve it and find it in the list. Every step leaves
// a screenshot in the folder given.
//
//   node page_test.mjs AXE SCREENSHOT_DIR
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';

const [axe, shots] = process.argv.slice(2);
if (!axe || !shots) {
  console.error('usage: node page_test.mjs AXE SCREENSHOT_DIR');
  process.exit(2);
}
mkdirSync(shots, { recursive: true });

const year = new Date().getFullYear();
const dir = mkdtempSync(join(tmpdir(), 'axe-browser-'));
const db = join(dir, 'axe-demo.db');
execFileSync(axe, ['demo', '--db', db], { stdio: 'ignore' });

// A server on a free loopback port; the address is on its first line.
const servers = [];
let log = '';
async function serve(...extra) { return serveOn(db, ...extra); }
async function serveOn(payroll, ...extra) {
  const server = spawn(axe, ['serve', '--db', payroll, '--listen', '127.0.0.1:0', ...extra],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  servers.push(server);
  server.stderr.on('data', (d) => { log += d; });
  return new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening on (http:\/\/127\.0\.0\.1:\d+)\//);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error('axe serve ended with ' + code + ': ' + log)));
  });
}
const origin = await serve();
const token = 'clave-de-prueba-0123456789';
writeFileSync(join(dir, 'token'), token + '\n', { mode: 0o600 });
const guarded = await serve('--token-file', join(dir, 'token'));

const browser = await chromium.launch({
  executablePath: process.env.AXE_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
});
let failed = false;
const steps = [];
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 }, locale: 'es-CO' });
  // Nothing the page asks for may go to another host.
  const elsewhere = [];
  page.on('request', (req) => {
    if (!req.url().startsWith(origin + '/')) elsewhere.push(req.url());
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));

  let n = 0;
  const step = async (name, shown = page) => {
    const file = join(shots, String(++n).padStart(2, '0') + '-' + name + '.png');
    // A page whole; a part of one (a locator) as it stands.
    await shown.screenshot(typeof shown.goto === 'function' ? { path: file, fullPage: true } : { path: file });
    steps.push(file);
  };

  await page.goto(origin + '/');
  await page.getByRole('tab', { name: 'Nuevo auxilio' }).waitFor();
  await page.locator('#aux option[value="01"]').waitFor({ state: 'attached' });
  await step('pagina');

  const nuevo = page.getByRole('tabpanel', { name: 'Nuevo auxilio' });
  // A name typed as it comes, without accents: found; nobody: said so.
  await nuevo.getByLabel('Empleado (buscar por código o nombre)').fill('zzzz');
  await page.locator('#emp-resultados li', { hasText: 'Ningún empleado coincide con «zzzz».' }).waitFor();
  await nuevo.getByLabel('Empleado (buscar por código o nombre)').fill('ramirez');
  await page.locator('#emp-resultados button[data-code="1005"]').waitFor();
  // The employee by name, picked with the keyboard.
  await nuevo.getByLabel('Empleado (buscar por código o nombre)').fill('Ramírez');
  await page.locator('#emp-resultados button[data-code="1005"]').waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await assert.doesNotReject(page.getByText('Empleado elegido: 1005 — Ana Sofía Ramírez Ortiz').waitFor());
  await step('empleado');

  // Education: 2,500,000 against a ceiling of 2,000,000. The room shows
  // before an amount is typed.
  await nuevo.getByLabel('Tipo de auxilio').selectOption('01');
  await nuevo.getByLabel('Fecha de inicio').fill(year + '-06-01');
  await nuevo.getByLabel('Fecha de inicio').dispatchEvent('change');
  await page.locator('#disponible-texto', { hasText: 'Disponible este año: 2.000.000,00 de 2.000.000,00' }).waitFor();
  // A Colombian clerk's amount: the field says what it understood.
  const cuota = nuevo.getByLabel('Cuota', { exact: true });
  await cuota.fill('150.000');
  assert.equal(await page.locator('#cuota-entendida').textContent(), 'Se entiende: 150.000,00');
  await cuota.fill('12,345');
  assert.match(await page.locator('#cuota-entendida').textContent(), /^No es un valor/);
  await step('cuota-entendida');
  await cuota.fill('2.500.000');
  await nuevo.getByRole('button', { name: 'Verificar' }).click();
  const verdict = page.locator('#veredicto');
  await verdict.filter({ hasText: 'ACEPTADO CON RECORTE' }).waitFor();
  assert.match(await verdict.textContent(), /de 2\.500\.000,00 a 2\.000\.000,00 \(solo verificado; no se grabó\)/);
  assert.equal(await verdict.getAttribute('class'), 'veredicto recortado');
  assert.ok((await page.locator('#mensajes').textContent()).includes('solo se permite Cuota de 2,000,000.00'));
  // The working: the cap rule, its figures, as a readable list.
  const cap = page.locator('#trabajo section[data-rule="cap"]');
  await cap.waitFor();
  assert.match(await cap.locator('h3').textContent(), /Tope anual\s*recorta la cuota/);
  const capText = await cap.textContent();
  for (const shown of ['Cuota permitida2.000.000,00', 'Modoceiling', 'Saldo disponible2.000.000,00']) {
    assert.ok(capText.includes(shown), 'the working shows ' + shown + ': ' + capText);
  }
  await step('verificado');
  // The working as the clerk reads it: none of the JSON's codes on the screen.
  const shownWorking = await page.locator('#trabajo').innerText();
  for (const code of ['ceiling', 'switch-off', 'total-reaches-ceiling', 'accumulated-reaches-ceiling', 'other-year',
    'cut-down', 'total-below-ceiling', 'limit > salary', 'once_in_a_lifetime', 'minimum_salary']) {
    assert.ok(!shownWorking.includes(code), 'an internal code on the screen: ' + code + '\n' + shownWorking);
  }

  await nuevo.getByRole('button', { name: 'Grabar' }).click();
  await verdict.filter({ hasText: 'grabado con el N.º' }).waitFor();
  const number = (await verdict.textContent()).match(/N\.º (\d+)/)[1];
  await step('grabado');
  // The ceiling is full now: the headline names the rule that rejects.
  await cuota.fill('100.000');
  await nuevo.getByRole('button', { name: 'Verificar' }).click();
  await verdict.filter({ hasText: 'RECHAZADO — tope anual' }).waitFor();
  await page.locator('#disponible-texto', { hasText: 'El tope anual está completo' }).waitFor();
  await step('rechazado-tope');

  // The list of the employee: stored, pending, then approved.
  await page.getByRole('tab', { name: 'Auxilios del empleado' }).click();
  const lista = page.getByRole('tabpanel', { name: 'Auxilios del empleado' });
  assert.equal(await lista.getByLabel('Empleado (código o nombre)').inputValue(), '1005');
  await lista.getByRole('button', { name: 'Consultar' }).click();
  const row = page.locator(`#lista-tabla tr[data-number="${number}"]`);
  await row.waitFor();
  assert.equal(await row.locator('td.estado').textContent(), 'Pendiente');
  assert.equal(await row.locator('td.num').textContent(), '2.000.000,00');
  await step('lista');
  await row.getByRole('button', { name: 'Aprobar el auxilio N.º ' + number }).click();
  await row.locator('td.estado', { hasText: 'Aprobado' }).waitFor();
  await step('aprobado');

  // Its audit keeps the working of the rules.
  await page.locator(`#lista-tabla tr[data-number="${number}"]`).getByRole('button', { name: 'Ver el historial del auxilio N.º ' + number }).click();
  await page.locator('#auditoria .registro', { hasText: 'grabado con recorte' }).waitFor();
  await page.locator('#auditoria section[data-rule="cap"]', { hasText: 'Cuota permitida' }).waitFor();
  // When it was decided, by the clerk's clock, not in UTC.
  assert.doesNotMatch(await page.locator('#auditoria .registro h3').first().textContent(), /T\d\d:\d\d:\d\dZ/);
  await step('historial');

  // A database another writer holds: within 2 s the page says what it waits for.
  await page.getByRole('tab', { name: 'Nuevo auxilio' }).click();
  const holder = spawn('sqlite3', [db], { stdio: ['pipe', 'ignore', 'inherit'] });
  holder.stdin.write('BEGIN IMMEDIATE;\nSELECT 1;\n');
  await new Promise((resolve) => setTimeout(resolve, 300));
  await cuota.fill('100.000');  // within transport's range of 50.000,00 to 300.000,00
  await nuevo.getByLabel('Tipo de auxilio').selectOption('03');
  const started = Date.now();
  await nuevo.getByRole('button', { name: 'Grabar' }).click();
  await page.locator('#espera', { hasText: 'La base está ocupada por otra grabación; esperando…' }).waitFor({ timeout: 2000 });
  assert.ok(Date.now() - started < 2000, 'the waiting text came late');
  await step('esperando');
  holder.stdin.end('ROLLBACK;\n.quit\n');
  await verdict.filter({ hasText: 'grabado con el N.º' }).waitFor();
  assert.equal(await page.locator('#espera').isVisible(), false);

  // An employee the payroll does not have: a Spanish answer, no English.
  await page.getByRole('tab', { name: 'Nuevo auxilio' }).click();
  await nuevo.getByLabel('Empleado (buscar por código o nombre)').fill('9999');
  await nuevo.getByRole('button', { name: 'Verificar' }).click();
  const aviso = page.locator('#aviso');
  await aviso.filter({ hasText: 'No existe un empleado con ese código en la nómina.' }).waitFor();
  await step('empleado-desconocido');
  // Nor in any other error the clerk can meet here.
  await nuevo.getByLabel('Empleado (buscar por código o nombre)').fill('1005');
  await cuota.fill('150.000.0');
  await nuevo.getByRole('button', { name: 'Verificar' }).click();
  await aviso.filter({ hasText: 'La cuota no es un valor' }).waitFor();
  for (const text of [await aviso.textContent(), await page.locator('#cuota-entendida').textContent()]) {
    assert.doesNotMatch(text, /\b(not|no employee|bad|error|database|request)\b/i, 'English on the screen: ' + text);
  }

  // A concept's parameters, one of them saved.
  await page.getByRole('tab', { name: 'Parámetros' }).click();
  const params = page.getByRole('tabpanel', { name: 'Parámetros' });
  await params.getByLabel('Concepto').fill('EDU');
  await params.getByRole('button', { name: 'Cargar' }).click();
  const upper = params.getByLabel('Valor de AXE:TOPE_HASTA');
  await upper.waitFor();
  await upper.fill('0');
  await params.getByRole('button', { name: 'Guardar AXE:TOPE_HASTA' }).click();
  await params.getByText(/^Guardado AXE:TOPE_HASTA = "0" desde \d{4}-\d\d-\d\d \(antes: sin definir\)\.$/).waitFor();
  await step('parametros');
  // A lower ceiling from January, simulated first: the rows it would
  // decide otherwise are shown, and nothing is saved until asked.
  await params.getByLabel('Un cambio rige desde').fill(`${year}-01-01`);
  await params.getByLabel('Valor de AXE:TOPE_DESDE').fill('120000000');
  await params.getByText('= 1.200.000,00').waitFor();
  await params.getByRole('button', { name: 'Simular un cambio de AXE:TOPE_DESDE' }).click();
  await params.locator('#simulacion-resumen').filter({ hasText: 'Nada se ha guardado todavía.' }).waitFor();
  assert.ok(await params.locator('#simulacion-tabla tbody tr').count() >= 1, 'no row would change');
  assert.match(await params.locator('#simulacion-tabla tbody tr').first().textContent(), /recortado/);
  await step('simular-cambio');
  await params.getByRole('button', { name: 'No guardar' }).click();
  await params.getByRole('button', { name: 'Historial de AXE:TOPE_DESDE' }).click();
  await params.locator('#historial-tabla tbody tr').first().waitFor();
  assert.equal(await params.locator('#historial-tabla tbody tr').count(), 1, 'the simulation saved a version');
  await params.getByRole('button', { name: 'Simular un cambio de AXE:TOPE_DESDE' }).click();
  await params.locator('#simulacion-resumen').filter({ hasText: 'Nada se ha guardado todavía.' }).waitFor();
  await params.getByRole('button', { name: 'Guardar el cambio' }).click();
  await params.getByText(`Guardado AXE:TOPE_DESDE = "120000000" desde ${year}-01-01 (antes: "200000000").`).waitFor();
  await params.getByRole('button', { name: 'Historial de AXE:TOPE_DESDE' }).click();
  await params.locator('#historial-tabla tbody tr:nth-child(2)').waitFor();
  assert.match(await params.locator('#historial-tabla tbody tr').nth(1).textContent(), new RegExp(`^${year}-01-01"120000000" = 1.200.000,00`));
  await step('param-historial');
  // Back to the ceiling the later steps expect.
  await params.getByLabel('Valor de AXE:TOPE_DESDE').fill('200000000');
  await params.getByRole('button', { name: 'Guardar AXE:TOPE_DESDE' }).click();
  await params.getByText(`Guardado AXE:TOPE_DESDE = "200000000" desde ${year}-01-01 (antes: "120000000").`).waitFor();
  // Next year's legal minimum, and its history beside the one VSY holds.
  await params.getByLabel('Valor', { exact: true }).selectOption({ label: 'Salario mínimo legal' });
  await params.getByLabel('Nuevo valor').fill('1.600.000,00');
  await params.getByLabel('Rige desde', { exact: true }).fill(`${year + 1}-01-01`);
  await params.getByRole('button', { name: 'Guardar valor' }).click();
  await params.getByText(`Guardado Salario mínimo legal = 1.600.000,00 desde ${year + 1}-01-01 (antes: 1.423.500,00).`).waitFor();
  await params.locator('#valor-tabla tbody tr:nth-child(2)').waitFor();
  assert.match(await params.locator('#valor-tabla tbody tr').nth(1).textContent(), new RegExp(`^SALMIN_LEGAL${year + 1}-01-011.600.000,00`));
  await step('minimos');

  // An import whose second line is bad: highlighted in the report.
  await page.getByRole('tab', { name: 'Importar' }).click();
  const imports = page.getByRole('tabpanel', { name: 'Importar' });
  const csv = `EMPLEADO,AUXILIO,F_INI,CUOTA\n1003,03,${year}-08-01,100000\n1003,03,no-es-fecha,1\n`;
  await imports.getByLabel(/Archivo CSV/).setInputFiles({ name: 'agosto.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
  await imports.getByRole('button', { name: 'Importar' }).click();
  await imports.locator('#import-tabla tr.malo').waitFor();
  assert.equal(await imports.locator('#import-tabla tbody tr').count(), 2);
  assert.equal(await imports.locator('#import-tabla tr.malo').textContent(), '3fila con error—La fecha no es válida. (F_INI)');
  assert.equal(await imports.locator('#progreso').evaluate((p) => p.value), 100);
  await step('importar');
  // The report downloads, each line with the file's own text.
  const [report] = await Promise.all([page.waitForEvent('download'),
    imports.getByRole('button', { name: 'Descargar el informe (CSV)' }).click()]);
  assert.equal(report.suggestedFilename(), 'informe-agosto.csv');
  const reportText = await new Promise((resolve, reject) => {
    report.createReadStream().then((stream) => {
      let text = '';
      stream.on('data', (d) => { text += d; });
      stream.on('end', () => resolve(text));
      stream.on('error', reject);
    }, reject);
  });
  assert.match(reportText, /^\ufeffLínea;Resultado;Número;Motivo;Línea del archivo\r\n/);
  assert.match(reportText, /\r\n3;fila con error;;La fecha no es válida\. \(F_INI\);1003,03,no-es-fecha,1\r\n/);

  // Master data: a salary loaded from a spreadsheet's CSV, a bad file
  // that stores nothing, and the employees exported for the accountant.
  await page.getByRole('tab', { name: 'Datos maestros' }).click();
  const datos = page.getByRole('tabpanel', { name: 'Datos maestros' });
  await datos.getByLabel('Tabla', { exact: true }).selectOption('salaries');
  const salary = `EMPLEADO;F_DESDE;SALARIO\n1005;01/07/${year};1.600.000,00\n`;
  await datos.getByLabel(/Archivo CSV/).setInputFiles({ name: 'julio.csv', mimeType: 'text/csv', buffer: Buffer.from(salary) });
  await datos.getByRole('button', { name: 'Cargar', exact: true }).click();
  await datos.getByText('Cargado — nuevas: 1, actualizadas: 0, sin cambios: 0, con error: 0.').waitFor();
  const badSalary = `EMPLEADO,F_DESDE,SALARIO\n1005,${year}-08-01,1700000\n1005,mañana,1\n`;
  await datos.getByLabel(/Archivo CSV/).setInputFiles({ name: 'malo.csv', mimeType: 'text/csv', buffer: Buffer.from(badSalary) });
  await datos.getByRole('button', { name: 'Cargar', exact: true }).click();
  await datos.locator('#cargar-tabla tr.malo').waitFor();
  assert.match(await datos.locator('#cargar-estado').textContent(), /^No se guardó nada/);
  assert.equal(await datos.locator('#cargar-tabla tr.malo').textContent(), '3línea con errorF_DESDE: no es una fecha (DD/MM/AAAA o AAAA-MM-DD)');
  assert.match(await datos.locator('#cargar-tabla tbody tr').first().textContent(), /^2se guardaría/);
  await page.locator('#aviso', { hasText: 'El archivo tiene líneas con error; no se guardó nada.' }).waitFor();
  await step('datos-cargar');
  await datos.getByLabel('Qué exportar').selectOption('employees');
  await datos.getByLabel('Formato').selectOption('csv-es');
  const [download] = await Promise.all([page.waitForEvent('download'),
    datos.getByRole('button', { name: 'Descargar' }).click()]);
  assert.equal(download.suggestedFilename(), 'employees.csv');
  const exported = await new Promise((resolve, reject) => {
    download.createReadStream().then((stream) => {
      let text = '';
      stream.on('data', (d) => { text += d; });
      stream.on('end', () => resolve(text));
      stream.on('error', reject);
    }, reject);
  });
  assert.match(exported, /^EMPLEADO;F_INGRESO;TIPO_NOM;CLASE_NOM;NOMBRE\n1001;02\/03\/2015;/);
  await step('datos-exportar');

  // A phone's width: nothing wider than the screen.
  await page.setViewportSize({ width: 375, height: 800 });
  await page.getByRole('tab', { name: 'Nuevo auxilio' }).click();
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1),
    'the page is wider than a phone');
  await step('telefono');
  // The list as cards, still no wider than the phone.
  await page.getByRole('tab', { name: 'Auxilios del empleado' }).click();
  await page.getByRole('tabpanel', { name: 'Auxilios del empleado' }).getByRole('button', { name: 'Consultar' }).click();
  await page.locator('#lista-tabla td[data-label="Estado"]').first().waitFor();
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1),
    'the list is wider than a phone');
  await step('telefono-lista');
  // The parameters and a simulated change as cards too.
  await page.getByRole('tab', { name: 'Parámetros' }).click();
  const phoneParams = page.getByRole('tabpanel', { name: 'Parámetros' });
  await phoneParams.getByLabel('Valor de AXE:TOPE_DESDE').fill('120000000');
  await phoneParams.getByRole('button', { name: 'Simular un cambio de AXE:TOPE_DESDE' }).click();
  await phoneParams.locator('#simulacion-resumen').filter({ hasText: 'Nada se ha guardado todavía.' }).waitFor();
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth + 1),
    'the parameters are wider than a phone');
  await step('telefono-simular', phoneParams.locator('#simulacion'));
  await phoneParams.getByRole('button', { name: 'No guardar' }).click();

  // With a token: the page asks for it once and keeps it for the tab.
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(guarded + '/');
  const dialog = page.getByRole('dialog', { name: 'Clave de acceso' });
  await dialog.waitFor();
  await step('clave');
  await dialog.getByLabel('Clave').fill('otra-clave-0123456789');
  await page.keyboard.press('Enter');
  await dialog.getByText('La clave no es válida').waitFor();
  await dialog.getByLabel('Clave').fill(token);
  await page.keyboard.press('Enter');
  await page.locator('#aux option[value="01"]').waitFor({ state: 'attached' });
  await page.reload();
  await page.locator('#aux option[value="01"]').waitFor({ state: 'attached' });
  assert.equal(await dialog.isVisible(), false);

  assert.ok(elsewhere.every((url) => url.startsWith(guarded + '/')), 'requests to another host: ' + elsewhere);

  // An office with users: a clerk logs in and enters a row, an approver
  // approves it from the queue, and the row's history names both.
  const office = join(dir, 'oficina.db');
  execFileSync(axe, ['demo', '--db', office], { stdio: 'ignore' });
  const me = execFileSync('id', ['-un']).toString().trim();
  execFileSync(axe, ['user', 'add', '--db', office, me, '--role', 'admin'], { stdio: 'ignore' });
  execFileSync(axe, ['user', 'add', '--db', office, 'lucia', '--role', 'clerk', '--display', 'Lucía Gómez',
    '--password-stdin'], { input: 'clave-de-lucia-1\n', stdio: ['pipe', 'ignore', 'inherit'] });
  execFileSync(axe, ['user', 'add', '--db', office, 'mario', '--role', 'approver', '--display', 'Mario Díaz',
    '--password-stdin'], { input: 'clave-de-mario-1\n', stdio: ['pipe', 'ignore', 'inherit'] });
  const officeUrl = await serveOn(office);
  const clerk = await browser.newPage({ viewport: { width: 1280, height: 900 }, locale: 'es-CO' });
  clerk.on('pageerror', (e) => errors.push(e.message));
  const logIn = async (name, password) => {
    const login = clerk.getByRole('dialog', { name: 'Ingresar' });
    await login.waitFor();
    await login.getByLabel('Usuario').fill(name);
    await login.getByLabel('Contraseña').fill(password);
    await login.getByRole('button', { name: 'Ingresar' }).click();
    await login.waitFor({ state: 'hidden' });
  };
  await clerk.goto(officeUrl + '/');
  const login = clerk.getByRole('dialog', { name: 'Ingresar' });
  await login.waitFor();
  await login.getByLabel('Usuario').fill('lucia');
  await login.getByLabel('Contraseña').fill('no-es-la-clave');
  await login.getByRole('button', { name: 'Ingresar' }).click();
  await login.getByText('Usuario o contraseña incorrectos').waitFor();
  await step('ingreso-fallido', clerk);
  await login.getByLabel('Contraseña').fill('clave-de-lucia-1');
  await login.getByRole('button', { name: 'Ingresar' }).click();
  await clerk.locator('#usuario-nombre', { hasText: 'Lucía Gómez (auxiliar)' }).waitFor();
  assert.equal(await clerk.getByRole('tab', { name: 'Pendientes de aprobar' }).isVisible(), false);
  assert.equal(await clerk.getByRole('tab', { name: 'Datos maestros' }).isVisible(), false);
  const entry = clerk.getByRole('tabpanel', { name: 'Nuevo auxilio' });
  await clerk.locator('#aux option[value="01"]').waitFor({ state: 'attached' });
  await entry.getByLabel('Empleado (buscar por código o nombre)').fill('Ramírez');
  await clerk.locator('#emp-resultados button[data-code="1005"]').click();
  await entry.getByLabel('Tipo de auxilio').selectOption('01');
  await entry.getByLabel('Fecha de inicio').fill(year + '-09-01');
  await entry.getByLabel('Cuota', { exact: true }).fill('100.000');
  await entry.getByRole('button', { name: 'Grabar' }).click();
  await clerk.locator('#veredicto').filter({ hasText: 'grabado con el N.º' }).waitFor();
  const entered = (await clerk.locator('#veredicto').textContent()).match(/N\.º (\d+)/)[1];
  await step('auxiliar-grabo', clerk);
  // Grabar pressed again: the page asks, and "No grabar" stores nothing.
  await entry.getByRole('button', { name: 'Grabar' }).click();
  const repeated = clerk.getByRole('dialog', { name: 'Auxilio repetido' });
  await repeated.getByText('N.º ' + entered).waitFor();
  await step('repetido', clerk);
  await repeated.getByRole('button', { name: 'No grabar' }).click();
  await clerk.locator('#aviso', { hasText: 'Ya está grabado un auxilio igual' }).waitFor();
  await clerk.getByRole('button', { name: 'Salir' }).click();
  await logIn('mario', 'clave-de-mario-1');
  await clerk.locator('#usuario-nombre', { hasText: 'Mario Díaz (aprobador)' }).waitFor();
  await clerk.getByRole('tab', { name: 'Pendientes de aprobar' }).click();
  const queued = clerk.locator(`#pendientes-tabla tr[data-number="${entered}"]`);
  await queued.waitFor();
  assert.match(await queued.textContent(), /lucia/);
  await step('pendientes', clerk);
  await queued.getByRole('button', { name: 'Aprobar el auxilio N.º ' + entered }).click();
  await clerk.locator('#pendientes-estado', { hasText: 'Auxilio N.º ' + entered + ' aprobado.' }).waitFor();
  assert.equal(await clerk.locator(`#pendientes-tabla tr[data-number="${entered}"]`).count(), 0);
  await clerk.getByRole('tab', { name: 'Auxilios del empleado' }).click();
  const officeList = clerk.getByRole('tabpanel', { name: 'Auxilios del empleado' });
  await officeList.getByLabel('Empleado (código o nombre)').fill('ramirez');  // a name, as it comes
  await officeList.getByRole('button', { name: 'Consultar' }).click();
  await clerk.locator(`#lista-tabla tr[data-number="${entered}"]`)
    .getByRole('button', { name: 'Ver el historial del auxilio N.º ' + entered }).click();
  await clerk.locator('#auditoria .registro', { hasText: 'por lucia' }).waitFor();
  await clerk.locator('#auditoria .registro', { hasText: 'aprobado — por mario' }).waitFor();
  await step('historial-nombres', clerk);

  assert.deepEqual(errors, [], 'errors in the page');
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await browser.close();
  for (const server of servers) {
    if (server.exitCode !== null || server.signalCode !== null) continue;
    const ended = new Promise((resolve) => server.on('exit', resolve));
    server.kill('SIGTERM');
    await ended;
  }
  rmSync(dir, { recursive: true, force: true });
}
for (const s of steps) console.log('screenshot: ' + s);
console.log(failed ? '0 passed, 1 failed' : '1 passed, 0 failed');
process.exit(failed ? 1 : 0);
