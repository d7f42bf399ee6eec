// The web page in headless Chromium as a visitor meets it, checked against the native build.
//
//   node page_test.mjs URL REPLAY DATA_DIR WORK_DIR WEB_DIR
//
// (QF_SCREENSHOT=PREFIX keeps the screenshots compared as PREFIX-NAME.png; QF_WEB_PARTS
// runs only the parts it lists. With QF_WEB_BREAK set, as tests/web/broken.sh runs it on a page broken on purpose, the run
// stops after the check whose text begins with QF_WEB_EXPECT, or without QF_WEB_EXPECT
// after the first failing check, rather than wait out the timeouts of the checks after it.)
// 1. The whole show on the keyboard, every key held down and let go as a person does:
//    the set-up (the D/A converter on LPT1), the wave scroller, ESC, the dialogue with +
//    and -, ESC, the last screen, keys that must not start a new run, then a second run.
//    On the way: the picture as it is on the screen (a screenshot of the canvas against
//    the native frame, REPLAY of tests/web/replay.cc given the page's key bytes at the
//    same virtual times, scaled the same way), its size and aspect; the sound as it goes
//    into the audio destination against the native sound path; no underruns; pacing and
//    the picture's lag behind the sound; a hidden page pausing; the keys that stay with
//    the browser; the accessibility of the notes and the button.
//    Then a minute's pacing, stalled animation frames, the page's controls (pause, sound,
//    volume, the saved picture, the About link, full screen) and axe-core, there and at
//    the last screen.
// 2. A touch screen without a keyboard, upright and on its side: the on-screen keys of
//    every moment take the show through (a port typed by touch), the flashing notice, the
//    sizes of the targets, no scrolling, the text page readable, full screen without the
//    Fullscreen API, axe-core.
// 3. The address: every value answering the set-up, and each bad one named in a sentence
//    while the show asks as it would; each data file missing, and one a web page sent as
//    binary: named in a sentence, the show as the native one without that file.
// 4. quillf.004 missing from the server: the page runs the show as the native program does.
// 5. The page's own files missing, cut or opened from a file: one plain sentence; keys
//    typed while the module loads do no harm.
// 6. Under the browser's own rule for sound (not the test's autoplay): no sound before
//    the first key, the sound at the destination after it.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, copyFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PNG } from 'pngjs';

const [url, replay, dataDir, work, webDir] = process.argv.slice(2);
const screenshot = process.env.QF_SCREENSHOT;
if (!webDir) {
  console.error('usage: node page_test.mjs URL REPLAY DATA_DIR WORK_DIR WEB_DIR');
  process.exit(2);
}

const TIMEOUT = 30000; // generous: a loaded machine may be slow
const broken = process.env.QF_WEB_BREAK, expected = process.env.QF_WEB_EXPECT;
// QF_WEB_PARTS=1,3b runs only those parts below (tests/web/broken.sh names the part its
// check is in, so a broken page does not first go through the others)
const parts = process.env.QF_WEB_PARTS ? process.env.QF_WEB_PARTS.split(',') : null;
const part = (name) => !parts || parts.includes(name);
class Stop extends Error {}
let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
  if (broken && (expected ? what.startsWith(expected) : !ok)) throw new Stop(what);
  return ok;
}
function finish() {
  console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
  process.exit(failures ? 1 : 0);
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        const p = join(dir, name);
        readFileSync(p, { flag: 'r' }).length;
        return p;
      } catch (e) { /* next */ }
    }
  }
  return '/usr/bin/chromium';
}

const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-quic',
              '--no-first-run', '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: chromiumPath(), args });
if (broken) {
  process.on('uncaughtException', (e) => {
    if (!(e instanceof Stop)) {
      console.error(e);
      process.exit(1);
    }
    console.log(`stopped after that check: the page is broken on purpose (QF_WEB_BREAK=${broken})`);
    browser.close().finally(finish);
  });
}

// Taps what goes into every audio context's destination (an audio worklet beside it, on
// the audio thread, so nothing is lost when the page is busy), recording while
// window.__tap.on.
function installTap() {
  const connect = AudioNode.prototype.connect;
  window.__tap = { on: false, chunks: [], rate: 0 };
  const code = `registerProcessor('qf-tap', class extends AudioWorkletProcessor {
    process(inputs) { const c = inputs[0] && inputs[0][0]; if (c) this.port.postMessage(c.slice()); return true; }
  });`;
  const moduleUrl = URL.createObjectURL(new Blob([code], { type: 'application/javascript' }));
  AudioNode.prototype.connect = function (dest, ...rest) {
    const r = connect.call(this, dest, ...rest);
    if (dest instanceof AudioDestinationNode) {
      const ctx = dest.context;
      if (!ctx.__tapLoading) {
        window.__tap.rate = ctx.sampleRate;
        ctx.__tapWaiting = [];
        ctx.__tapLoading = ctx.audioWorklet.addModule(moduleUrl).then(() => {
          const node = new AudioWorkletNode(ctx, 'qf-tap', { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 1, channelCountMode: 'explicit' });
          node.port.onmessage = (e) => { if (window.__tap.on) window.__tap.chunks.push(e.data); };
          ctx.__tap = node;
          for (const n of ctx.__tapWaiting) connect.call(n, node); // those connected while it loaded
        });
      }
      if (ctx.__tap) connect.call(this, ctx.__tap);
      else ctx.__tapWaiting.push(this);
    }
    return r;
  };
}

async function openPage(context, address = url, options = {}) {
  const page = await context.newPage();
  page.on('pageerror', (e) => { console.log(`page error: ${e.message}`); failures++; });
  if (options.route) await page.route(options.route, (r) => r.fulfill({ status: 404, body: 'not found' }));
  const t0 = Date.now();
  await page.goto(address);
  await page.waitForFunction(() => window.quillfern && window.quillfern.frame() !== null, null, { timeout: TIMEOUT });
  return { page, loadMs: Date.now() - t0 };
}

const stats = (page) => page.evaluate(() => window.quillfern.stats());
const waitFor = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: TIMEOUT }).then(() => true, () => false);
const waitConsole = (page, text) => waitFor(page, (t) => window.quillfern.console().includes(t), text);
const waitPhase = (page, phase) => waitFor(page, (p) => window.quillfern.stats().phase === p, phase);
const waitVirtual = (page, s) => waitFor(page, (v) => window.quillfern.stats().virtualSeconds >= v, s);

// A key held as a person holds it (about 80 ms), or `ms`.
async function hold(page, key, ms = 80) {
  await page.keyboard.down(key);
  await page.waitForTimeout(ms);
  await page.keyboard.up(key);
}

function rtcOf(s) {
  const [y, mo, d, h, mi, se] = s.rtc;
  const p = (n) => String(n).padStart(2, '0');
  return `${y}-${p(mo)}-${p(d)} ${p(h)}:${p(mi)}:${p(se)}`;
}

const keyBytes = (log) => log.trim().split('\n').filter(Boolean).map((l) => Number(l.split(' ')[1]));

function runReplay(page, st, name, untilUs, extra = [], data = dataDir) {
  const log = join(work, `keys-${name}.txt`);
  return page.evaluate(() => window.quillfern.keyLog()).then((text) => {
    writeFileSync(log, text);
    execFileSync(replay, ['--data', data, '--keys', log, '--rtc', rtcOf(st), ...extra,
                          '--until-us', String(Math.ceil(untilUs))], { stdio: ['ignore', 'ignore', 'inherit'] });
  });
}

// The screenshot of the canvas against the native frame scaled the same way (nearest
// neighbour): the share of screen pixels whose colour is the native pixel's under them
// (or its neighbour's, where the scaling's rounding may put an edge a pixel off).
async function screenMatch(page, st, name, data = dataDir) {
  await page.evaluate(() => window.quillfern.hold(true));
  await page.waitForTimeout(300);
  const frame = await page.evaluate(() => window.quillfern.frame());
  const box = await page.locator('#screen').boundingBox();
  const shot = PNG.sync.read(await page.screenshot({ clip: box }));
  if (screenshot) writeFileSync(`${screenshot}-${name}.png`, PNG.sync.write(shot));
  const nativeFile = join(work, `frame-${name}.rgba`);
  await runReplay(page, st, name, frame.timeUs + 500000, ['--frame', String(frame.number), '--frame-out', nativeFile], data);
  await page.evaluate(() => window.quillfern.hold(false));
  const nat = readFileSync(nativeFile);
  const W = frame.width, H = frame.height;
  const px = (x, y) => {
    x = Math.min(W - 1, Math.max(0, x));
    y = Math.min(H - 1, Math.max(0, y));
    return 4 * (y * W + x);
  };
  let good = 0, lit = 0;
  for (let j = 0; j < shot.height; j++) {
    for (let i = 0; i < shot.width; i++) {
      const s = 4 * (j * shot.width + i);
      const sx = Math.floor(((i + 0.5) * W) / shot.width), sy = Math.floor(((j + 0.5) * H) / shot.height);
      if (shot.data[s] + shot.data[s + 1] + shot.data[s + 2] > 60) lit++;
      let ok = false;
      for (const [dx, dy] of [[0, 0], [-1, 0], [1, 0], [0, -1], [0, 1]]) {
        const n = px(sx + dx, sy + dy);
        if (Math.abs(nat[n] - shot.data[s]) + Math.abs(nat[n + 1] - shot.data[s + 1]) +
            Math.abs(nat[n + 2] - shot.data[s + 2]) <= 6) { ok = true; break; }
      }
      if (ok) good++;
    }
  }
  const all = shot.width * shot.height;
  return { match: good / all, lit: lit / all, frame, box };
}

// The native sound path's output (48 kHz from power-on) against a tap recording at the
// context's rate: the best alignment found by correlation, then the error.
function compareSound(tap, tapRate, native, guessStart) {
  const HALF = 24;
  const nativeAt = (x) => {
    const j0 = Math.floor(x);
    let sum = 0;
    for (let j = j0 - HALF + 1; j <= j0 + HALF; j++) {
      const d = x - j;
      const w = d === 0 ? 1 : Math.sin(Math.PI * d) / (Math.PI * d) * (Math.sin(Math.PI * d / HALF) / (Math.PI * d / HALF));
      sum += (native[j] || 0) * w;
    }
    return sum;
  };
  // native resampled to the tap's rate around the guess, +-0.3 s
  const range = Math.round(0.3 * tapRate), win = Math.min(tap.length, Math.round(0.5 * tapRate));
  const base = Math.max(0, guessStart - range);
  const res = new Float32Array(win + 2 * range + 1);
  for (let k = 0; k < res.length; k++) res[k] = nativeAt(((base + k) / tapRate) * 48000);
  let best = -Infinity, lag = 0;
  for (let l = 0; l <= 2 * range; l++) {
    let c = 0;
    for (let i = 0; i < win; i++) c += tap[i] * res[l + i];
    if (c > best) { best = c; lag = l; }
  }
  const start = base + lag;
  let bestRel = Infinity, bestFrac = 0, rms = 0;
  for (let frac = -1; frac <= 1.001; frac += 0.1) {
    let err = 0, sig = 0;
    for (let i = 0; i < tap.length; i += 3) {
      const v = nativeAt(((start + frac + i) / tapRate) * 48000);
      err += (tap[i] - v) ** 2;
      sig += v * v;
    }
    const rel = Math.sqrt(err / sig);
    if (rel < bestRel) { bestRel = rel; bestFrac = frac; rms = Math.sqrt(sig / Math.ceil(tap.length / 3)); }
  }
  return { rel: bestRel, rms, offset: start + bestFrac - guessStart };
}

// axe-core on the page as it is: no violation and nothing left for review.
const axeSource = join(dirname(fileURLToPath(import.meta.url)), 'node_modules', 'axe-core', 'axe.min.js');
async function axeClean(page, what) {
  await page.addScriptTag({ path: axeSource });
  const r = await page.evaluate(async () => {
    const res = await window.axe.run(document, { resultTypes: ['violations', 'incomplete'] });
    const ids = (list) => list.map((v) => `${v.id} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
    return { violations: ids(res.violations), incomplete: ids(res.incomplete) };
  });
  console.log(`axe-core on ${what}: violations ${r.violations.join('; ') || 'none'}; for review ${r.incomplete.join('; ') || 'none'}`);
  check(r.violations.length === 0 && r.incomplete.length === 0, `axe-core finds nothing on ${what}`);
}

// Every visible control at least 44x44 CSS px, and a page that does not scroll.
async function layoutOk(page, what) {
  const r = await page.evaluate(() => {
    const small = [...document.querySelectorAll('button, a, input')].filter((e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')
      .map((e) => ({ e, b: e.getBoundingClientRect() })).filter(({ b }) => b.width < 44 || b.height < 44)
      .map(({ e, b }) => `${e.id || e.dataset.key || e.textContent} ${b.width.toFixed(0)}x${b.height.toFixed(0)}`);
    const d = document.documentElement;
    return { small, scroll: `${d.scrollWidth}x${d.scrollHeight} in ${innerWidth}x${innerHeight}`,
             over: d.scrollWidth > innerWidth || d.scrollHeight > innerHeight };
  });
  console.log(`${what}: page ${r.scroll}; controls under 44x44: ${r.small.join(', ') || 'none'}`);
  check(r.small.length === 0 && !r.over, `${what}: every control at least 44x44 CSS px, and the page does not scroll`);
}

// The audio tap's samples while on, as floats.
async function tapSamples(page) {
  const data = await page.evaluate(() => {
    const n = window.__tap.chunks.reduce((s, c) => s + c.length, 0);
    const all = new Float32Array(n);
    let o = 0;
    for (const c of window.__tap.chunks) { all.set(c, o); o += c.length; }
    let s = '';
    const bytes = new Uint8Array(all.buffer);
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return { rate: window.__tap.rate, data: btoa(s) };
  });
  const buf = Buffer.from(data.data, 'base64');
  return { rate: data.rate, samples: new Float32Array(buf.buffer, buf.byteOffset, buf.length / 4) };
}
const rmsOf = (x) => Math.sqrt(x.reduce((s, v) => s + v * v, 0) / Math.max(1, x.length));
async function tapFor(page, ms) {
  await page.evaluate(() => { window.__tap.chunks = []; window.__tap.on = true; });
  await page.waitForTimeout(ms);
  await page.evaluate(() => { window.__tap.on = false; });
  return tapSamples(page);
}

function contrast(fg, bg) {
  const lum = (c) => {
    const [r, g, b] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

// ---- 1. the whole show on the keyboard -------------------------------------------------
if (part('1')) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  await context.addInitScript(installTap);
  await context.addInitScript(() => { window.QUILLFERN_RECORD_SOUND = true; });
  const { page, loadMs } = await openPage(context);
  console.log(`page load to first frame: ${loadMs} ms`);
  check(loadMs < 2000, 'the page loads and draws its first frame within two seconds');

  const a11y = await page.evaluate(() => {
    const b = getComputedStyle(document.getElementById('fullscreen'));
    return {
      note: document.getElementById('note').getAttribute('role'), error: document.getElementById('error').getAttribute('role'),
      color: b.color, background: b.backgroundColor, opacity: b.opacity, help: document.getElementById('help').textContent,
    };
  });
  const ratio = contrast(a11y.color, a11y.background);
  console.log(`full-screen button: ${a11y.color} on ${a11y.background}, contrast ${ratio.toFixed(2)}:1, opacity ${a11y.opacity}`);
  check(a11y.note === 'status' && a11y.error === 'alert', 'the status and the error note are announced (status, alert)');
  check(ratio >= 4.5 && Number(a11y.opacity) === 1, 'the full-screen button has a contrast of at least 4.5:1');
  check(/ESC/.test(a11y.help) && /\+/.test(a11y.help), 'a line under the picture says which keys do what');

  check(await waitConsole(page, 'Specify your sound hardware'), 'the set-up asks for the sound hardware');
  const noticeShown = await page.evaluate(() => !document.getElementById('flash').hidden);
  await hold(page, '2');
  const noticeGone = await page.evaluate(() => document.getElementById('flash').hidden && localStorage.getItem('quillfern.flash-notice') === 'seen');
  check(noticeShown && noticeGone, 'a notice of flashing lights shows until the first key, which is remembered');
  check(await waitConsole(page, 'Where is your converter'), 'it asks for the converter\'s port');
  await hold(page, '1');
  check(await waitConsole(page, 'Is your AT'), 'it asks whether the machine is slow');
  await hold(page, 'y');
  const afterSetup = (await stats(page)).virtualSeconds;
  await waitVirtual(page, afterSetup + 3);

  // pacing, over a minute of the scroller (five seconds on a page broken on purpose), the
  // sound tapped over the first five
  const a = await stats(page);
  await page.evaluate(() => { window.__tap.chunks = []; window.__tap.on = true; });
  const tapStart = await stats(page);
  await page.waitForTimeout(5000);
  await page.evaluate(() => { window.__tap.on = false; });
  if (!broken) await page.waitForTimeout(55000);
  const b = await stats(page);
  const speed = (b.virtualSeconds - a.virtualSeconds) / ((b.wallMs - a.wallMs) / 1000);
  const fresh = (b.newFrames - a.newFrames) / (b.animationFrames - a.animationFrames);
  console.log(`speed ${speed.toFixed(3)} x real time, busy ${(100 * (b.busyMs - a.busyMs) / (b.wallMs - a.wallMs)).toFixed(1)} %, ` +
              `${b.newFrames - a.newFrames} new pictures in ${b.animationFrames - a.animationFrames} animation frames, ` +
              `picture minus sound ${b.skewMeanMs.toFixed(1)} ms on average, at most ${b.skewMaxMs.toFixed(1)} ms, ` +
              `${(b.queuedSeconds * 1000).toFixed(0)} ms queued, ${b.underruns} underruns, ${b.stalls} stalls`);
  check(speed > 0.95 && speed < 1.05, 'the machine keeps up with real time');
  check(fresh > 0.97, 'a new picture on (nearly) every animation frame');
  check(b.audioState === 'running' && b.audioPacing, 'the audio graph runs and paces the machine');
  check(Math.abs(b.skewMeanMs) <= 50 && Math.abs(b.skewMaxMs) <= 50, 'the sound is at most 50 ms behind the picture');

  // the sound as it goes into the destination
  const tapData = await tapSamples(page);
  const tap = tapData.samples.slice(Math.round(0.5 * tapData.rate));
  const nativeSound = join(work, 'sound.f32');
  await runReplay(page, b, 'sound', b.virtualSeconds * 1e6 + 300000, ['--frame', '1', '--frame-out', join(work, 'unused.rgba'), '--audio-out', nativeSound]);
  const nb = readFileSync(nativeSound);
  const native = new Float32Array(nb.buffer, nb.byteOffset, nb.length / 4);
  // where the tap began in the stream: the sound at the speakers when it was switched on
  const guess = Math.round((tapStart.virtualSeconds - tapStart.queuedSeconds + 0.5) * tapData.rate);
  if (check(tap.length > tapData.rate * 3, `the destination received ${(tap.length / (tapData.rate || 1)).toFixed(2)} s of sound`)) {
    const c = compareSound(tap, tapData.rate, native, guess);
    console.log(`sound into the destination: rms ${c.rms.toFixed(4)}, error ${(c.rel * 100).toFixed(3)} % ` +
                `(${(20 * Math.log10(c.rel)).toFixed(1)} dB), ${(c.offset / tapData.rate * 1000).toFixed(1)} ms from the page's own account`);
    check(rmsOf(tap) > 0.01, `the tune plays into the destination (rms ${rmsOf(tap).toFixed(4)})`);
    check(c.rel < 0.02, 'the sound into the destination equals the native sound within 2 % (-34 dB)');
  }
  check(b.underruns === 0, 'no underruns');

  // the picture on the screen
  const shot = await screenMatch(page, b, 'scroller');
  const aspect = shot.box.width / shot.box.height;
  console.log(`canvas ${shot.box.width.toFixed(0)}x${shot.box.height.toFixed(0)} on the screen (aspect ${aspect.toFixed(3)}), ` +
              `frame ${shot.frame.number} ${shot.frame.width}x${shot.frame.height}: ${(shot.match * 100).toFixed(2)} % ` +
              `of the screen's pixels as the native frame, ${(shot.lit * 100).toFixed(1)} % lit`);
  check(Math.abs(aspect - 4 / 3) < 0.01 && shot.box.height >= 600, 'the picture fills the window at 4:3');
  check(shot.frame.width === 640 && shot.frame.height === 400, 'the frame is of the wave scroller (mode 13h)');
  check(shot.match > 0.99 && shot.lit > 0.05, 'the screen shows the native frame');

  // a hidden page pauses the machine and the sound together
  const setHidden = (h) => page.evaluate((hidden) => {
    Object.defineProperty(document, 'visibilityState', { value: hidden ? 'hidden' : 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, h);
  await setHidden(true);
  await page.waitForTimeout(300);
  const h0 = await stats(page);
  await page.waitForTimeout(1500);
  const h1 = await stats(page);
  await setHidden(false);
  await page.waitForTimeout(1500);
  const h2 = await stats(page);
  console.log(`hidden: ${(h1.virtualSeconds - h0.virtualSeconds).toFixed(3)} virtual s in 1.5 s, audio ${h1.audioState}; ` +
              `visible again: ${(h2.virtualSeconds - h1.virtualSeconds).toFixed(3)} s, audio ${h2.audioState}, ${h2.underruns} underruns`);
  check(h1.virtualSeconds === h0.virtualSeconds && h1.audioState === 'suspended', 'a hidden page pauses the machine and the audio context');
  check(h2.virtualSeconds - h1.virtualSeconds > 1 && h2.audioState === 'running' && h2.underruns === 0,
        'they resume together, without an underrun');

  // keys that stay with the browser
  const before = keyBytes(await page.evaluate(() => window.quillfern.keyLog())).length;
  await page.evaluate(() => {
    window.__prevented = [];
    window.addEventListener('keydown', (e) => window.__prevented.push(`${e.key}:${e.defaultPrevented}`));
  });
  // Tab moves the focus to the Pause button, whose own keys Enter and Space are then (a
  // pause and its end)
  for (const k of ['Tab', 'Enter', 'Space', 'F1', 'F5', 'Control+l', 'Shift']) await page.keyboard.press(k);
  await page.waitForTimeout(300);
  const prevented = await page.evaluate(() => window.__prevented);
  const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
  const after = keyBytes(await page.evaluate(() => window.quillfern.keyLog())).length;
  console.log(`Tab, Enter and Space on the button, F1, F5, Ctrl+L, Shift: ${prevented.join(' ')}; focus on ${focused}; ${after - before} key bytes`);
  check(prevented.every((p) => p.endsWith(':false')) && after === before && focused === 'pause' && !(await stats(page)).paused,
        'Tab, function keys and shortcuts stay with the browser, and a focused button takes Enter and Space');
  await page.evaluate(() => document.activeElement && document.activeElement.blur());

  // animation frames that stop for 1.5 s on a visible page (held back, as behind a window
  // in front) pause the machine and the sound; they resume together when frames come again
  await page.evaluate(() => {
    const raf = window.requestAnimationFrame.bind(window);
    const held = [];
    window.requestAnimationFrame = (cb) => { held.push(cb); return 0; };
    setTimeout(() => { window.requestAnimationFrame = raf; for (const cb of held.splice(0)) raf(cb); }, 1500);
  });
  await page.waitForTimeout(500);
  const s0 = await stats(page);
  await page.waitForTimeout(800);
  const s1 = await stats(page);
  await page.waitForTimeout(1700);
  const s2 = await stats(page);
  console.log(`frames held back: ${(s1.virtualSeconds - s0.virtualSeconds).toFixed(3)} virtual s in 0.8 s, audio ${s1.audioState}, ` +
              `paused ${s1.paused}; frames again: ${(s2.virtualSeconds - s1.virtualSeconds).toFixed(3)} s in 1.7 s, audio ${s2.audioState}, ` +
              `${s2.underruns} underruns`);
  check(s1.paused && s1.stalls >= 1 && s1.virtualSeconds === s0.virtualSeconds && s1.audioState === 'suspended' &&
        !s2.paused && s2.virtualSeconds - s1.virtualSeconds > 0.5 && s2.audioState === 'running' && s2.underruns === 0,
        'stalled animation frames pause the machine and the sound, and they resume together');
  // stalls that end while the audio context is still being suspended
  for (const ms of [205, 215, 230, 260]) {
    await page.evaluate((hold) => {
      const raf = window.requestAnimationFrame.bind(window);
      const held = [];
      window.requestAnimationFrame = (cb) => { held.push(cb); return 0; };
      setTimeout(() => { window.requestAnimationFrame = raf; for (const cb of held.splice(0)) raf(cb); }, hold);
    }, ms);
    await page.waitForTimeout(600);
  }
  const t0 = await stats(page);
  await page.waitForTimeout(1000);
  const t1 = await stats(page);
  console.log(`after short stalls: audio ${t1.audioState}, paced by it ${t1.audioPacing}, ${(t1.virtualSeconds - t0.virtualSeconds).toFixed(3)} virtual s in 1 s`);
  check(t1.audioState === 'running' && t1.audioPacing && t1.virtualSeconds - t0.virtualSeconds > 0.9,
        'after stalls shorter than the suspension the sound plays on');

  // the controls: none sends a key to the show
  const keysBefore = (await page.evaluate(() => window.quillfern.keyLog())).length;
  await page.waitForTimeout(500);
  const s4 = await stats(page);
  const pausedFor = async (how) => {
    const p0 = await stats(page);
    await page.waitForTimeout(800);
    const p1 = await stats(page);
    return { paused: p1.paused && p1.virtualSeconds === p0.virtualSeconds && p1.audioState === 'suspended', how,
             pressed: await page.getAttribute('#pause', 'aria-pressed') };
  };
  await page.click('#pause');
  const byButton = await pausedFor('button');
  await page.click('#pause');
  await page.waitForTimeout(800);
  await page.keyboard.press('Pause');
  const byKey = await pausedFor('key');
  await page.keyboard.press('Pause');
  await page.waitForTimeout(800);
  const resumed = await stats(page);
  console.log(`pause: ${JSON.stringify([byButton, byKey])}; after: audio ${resumed.audioState}, paused ${resumed.paused}, ${resumed.underruns} underruns`);
  check(byButton.paused && byButton.pressed === 'true' && byKey.paused && !resumed.paused && resumed.audioState === 'running' &&
        resumed.underruns === s4.underruns, 'the Pause button and the Pause key stop the machine and the sound, and start them again');

  const full = rmsOf((await tapFor(page, 1500)).samples);
  await page.click('#sound');
  await page.waitForTimeout(300); // the tap's messages from before the click
  const muted = rmsOf((await tapFor(page, 1000)).samples);
  const soundOff = { pressed: await page.getAttribute('#sound', 'aria-pressed'), stored: await page.evaluate(() => localStorage.getItem('quillfern.sound')) };
  await page.click('#sound');
  await page.evaluate(() => { const v = document.getElementById('volume'); v.value = '50'; v.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.waitForTimeout(300);
  // against the sound the page handed over in about the same time, before the volume
  const v0 = await stats(page);
  const half = rmsOf((await tapFor(page, 1500)).samples);
  const v1 = await stats(page);
  const handedB64 = await page.evaluate(([from, n]) => window.quillfern.audio(from, n),
                                        [v0.handedFirst + v0.handed, v1.handed - v0.handed]);
  const handedBuf = Buffer.from(handedB64 || '', 'base64');
  const handedRms = rmsOf(new Float32Array(handedBuf.buffer, handedBuf.byteOffset, handedBuf.length / 4));
  const second = await context.newPage(); // the same visitor's next visit
  await second.goto(url);
  const remembered = await second.evaluate(() => ({ volume: document.getElementById('volume').value, sound: document.getElementById('sound').getAttribute('aria-pressed') }));
  await second.close();
  await page.evaluate(() => { const v = document.getElementById('volume'); v.value = '100'; v.dispatchEvent(new Event('input', { bubbles: true })); });
  console.log(`sound: rms ${full.toFixed(4)} on, ${muted.toFixed(5)} off (${JSON.stringify(soundOff)}), ${half.toFixed(4)} at volume 50 ` +
              `(${(half / handedRms).toFixed(3)} of the sound handed over meanwhile, ` +
              `${v0.recorded} of ${v0.handed} samples recorded); ` +
              `the next visit: ${JSON.stringify(remembered)}`);
  check(full > 0.01 && muted < 1e-4 && soundOff.pressed === 'false' && soundOff.stored === 'off',
        'the Sound button silences the sound and says so');
  check(handedRms > 0.01 && Math.abs(half / handedRms - 0.25) < 0.03 && remembered.volume === '50' && remembered.sound === 'true',
        'the volume control sets the loudness and is remembered');

  await page.evaluate(() => window.quillfern.hold(true));
  await page.waitForTimeout(300);
  const held = await page.evaluate(() => window.quillfern.frame());
  const [download] = await Promise.all([page.waitForEvent('download', { timeout: TIMEOUT }), page.click('#save')]);
  const savedPath = join(work, 'saved.png');
  await download.saveAs(savedPath);
  await page.evaluate(() => window.quillfern.hold(false));
  const saved = PNG.sync.read(readFileSync(savedPath));
  const heldPx = Buffer.from(held.rgba, 'base64');
  let same = saved.width === 640 && saved.height === 480;
  for (let y = 0; same && y < 480; y++) {
    for (let x = 0; x < 640; x++) {
      const s = 4 * (y * 640 + x), n = 4 * (Math.floor((y * held.height) / 480) * held.width + Math.floor((x * held.width) / 640));
      if (saved.data[s] !== heldPx[n] || saved.data[s + 1] !== heldPx[n + 1] || saved.data[s + 2] !== heldPx[n + 2]) { same = false; break; }
    }
  }
  console.log(`Save picture: ${download.suggestedFilename()}, ${saved.width}x${saved.height}, ${same ? 'the frame on the canvas' : 'not the frame'}`);
  check(same && /^quillfern-\d{8}-\d{6}-\d+\.png$/.test(download.suggestedFilename()),
        'Save picture writes the frame on the canvas as a 640x480 PNG');

  const about = await page.getAttribute('#about', 'href');
  const aboutText = await (await page.request.get(new URL(about, url).href)).text();
  check(/Quillfern/.test(aboutText) && /make run/.test(aboutText) && /\.deb/.test(aboutText),
        'the About link leads to the project\'s description and how to get the program');

  const boxBefore = await page.locator('#screen').boundingBox();
  await page.click('#fullscreen');
  const fsOn = await waitFor(page, () => document.fullscreenElement !== null);
  await page.waitForTimeout(300);
  const onState = { text: await page.textContent('#fullscreen'), pressed: await page.getAttribute('#fullscreen', 'aria-pressed'),
                    box: await page.locator('#screen').boundingBox() };
  await page.click('#fullscreen');
  const fsOff = await waitFor(page, () => document.fullscreenElement === null);
  await page.waitForTimeout(300);
  const offState = { text: await page.textContent('#fullscreen'), pressed: await page.getAttribute('#fullscreen', 'aria-pressed') };
  console.log(`full screen: ${JSON.stringify(onState.text)} pressed ${onState.pressed}, canvas ${onState.box.width.toFixed(0)}x${onState.box.height.toFixed(0)} ` +
              `(was ${boxBefore.width.toFixed(0)}x${boxBefore.height.toFixed(0)}); left: ${JSON.stringify(offState.text)} pressed ${offState.pressed}`);
  check(fsOn && onState.text === 'Exit full screen' && onState.pressed === 'true' && onState.box.height >= boxBefore.height &&
        fsOff && offState.text === 'Full screen' && offState.pressed === 'false',
        'the full-screen button enters and leaves full screen, saying "Exit full screen" and pressed while in it');
  const keysAfter = (await page.evaluate(() => window.quillfern.keyLog())).length;
  check(keysAfter === keysBefore, 'the page\'s controls send no key to the show');
  await axeClean(page, 'the desktop page');

  await page.evaluate(() => document.activeElement && document.activeElement.blur());

  // ESC as a quick tap (40 ms) ends the scroller; + and - in the dialogue; ESC ends the show
  await hold(page, 'Escape', 40);
  await page.waitForTimeout(4000);
  await hold(page, '+');
  await page.waitForTimeout(1500);
  await hold(page, '-');
  await page.waitForTimeout(1500);
  await hold(page, 'Escape', 40);
  const atPrompt = await waitFor(page, () => window.quillfern.stats().atPrompt);
  check(atPrompt, 'the show ends after ESC in the scroller and ESC in the dialogue');
  const bytes = keyBytes(await page.evaluate(() => window.quillfern.keyLog()));
  const makes = bytes.filter((x) => x < 0x80);
  console.log(`make codes the machine took: ${makes.map((x) => x.toString(16)).join(' ')}`);
  check(JSON.stringify(makes) === JSON.stringify([0x03, 0x02, 0x15, 0x01, 0x4E, 0x0C, 0x01]),
        'the keys reach the machine as 2 1 Y ESC + - ESC (+ as the keypad\'s, which needs no shift)');

  if (atPrompt) {
    await page.waitForTimeout(1000);
    const end = await stats(page);
    const last = await screenMatch(page, end, 'last');
    console.log(`last screen: frame ${last.frame.number} ${last.frame.width}x${last.frame.height}, ` +
                `${(last.match * 100).toFixed(2)} % as the native frame, console ends ${JSON.stringify(end.phase)}`);
    check(last.frame.width === 720 && last.frame.height === 400 && last.match > 0.99 && last.lit > 0.002,
          'the last screen is the native text-mode screen');
    const text = await page.evaluate(() => window.quillfern.console());
    check(text.trim().endsWith('one horse open sleigh!'), 'the farewell is the show\'s last text');
    await axeClean(page, 'the last screen');

    // nothing but a show key or a click on the picture starts a new run
    for (const k of ['Shift', 'F12', 'Tab']) await page.keyboard.press(k);
    await page.click('#fullscreen').catch(() => {});
    await page.waitForTimeout(500);
    const still = await stats(page);
    check(still.atPrompt && still.runs === 1, 'Shift, F12, Tab and the button leave the last screen as it is');
    await hold(page, 'x');
    const again = await waitConsole(page, 'Specify your sound hardware');
    check(again && (await stats(page)).runs === 2, 'a show key starts a second run, which asks again');
    await hold(page, 'Escape');
    check(await waitFor(page, () => window.quillfern.stats().atPrompt), 'ESC at the first question ends the second run');
    await page.click('#screen');
    check(await waitFor(page, () => window.quillfern.stats().runs === 3 && window.quillfern.console().includes('Specify')),
          'a click on the picture starts a third');
  }
  await context.close();
}

// ---- 2. a touch screen without a keyboard -------------------------------------------------
// Upright: the notice of flashing lights, the keys of every moment (the converter on a port
// typed by touch), the text page at a readable size; on its side: the picture the whole
// height with the keys beside it, and full screen where the browser has none.
const touchRow = (page) => page.evaluate(() => [...document.querySelectorAll('#touchkeys button')].map((b) => b.dataset.key).join(' '));
if (part('2')) {
  const context = await browser.newContext({ viewport: { width: 412, height: 800 }, hasTouch: true, isMobile: true });
  const { page } = await openPage(context);
  const tap = async (label) => {
    await page.tap(`#touchkeys button[data-key="${label}"]`, { timeout: TIMEOUT });
    await page.waitForTimeout(250);
  };
  const rowIs = async (phase, keys, what) => {
    const ok = await waitPhase(page, phase);
    const row = await touchRow(page);
    check(ok && row === keys, `${what}: ${row}`);
  };
  await waitConsole(page, 'Specify your sound hardware');
  const flash = await page.evaluate(() => ({ shown: !document.getElementById('flash').hidden, text: document.getElementById('flash').textContent,
                                             help: document.getElementById('help').innerText, group: document.getElementById('touchkeys').getAttribute('role'),
                                             canvas: document.getElementById('screen').getBoundingClientRect().width }));
  check(flash.shown && /flashing lights/.test(flash.text), 'a notice says that the show has flashing lights');
  check(/^Tap /.test(flash.help.trim()) && flash.group === 'group', 'the help speaks of taps, and the keys are a group');
  check(flash.canvas >= 720, `the text page is drawn ${flash.canvas.toFixed(0)} CSS px wide, 9 px a letter`);
  await rowIs('menu', '1 2 3 4 ESC', 'the menu\'s keys on the screen');
  await layoutOk(page, 'upright at the menu');
  await axeClean(page, 'the phone page');
  await tap('2');
  const dismissed = await page.evaluate(() => ({ hidden: document.getElementById('flash').hidden, stored: localStorage.getItem('quillfern.flash-notice') }));
  check(dismissed.hidden && dismissed.stored === 'seen', 'the first tap dismisses the notice, and it is remembered');
  await rowIs('port', '1 2 3 4 5 ESC', 'the port question\'s keys');
  await tap('5');
  await rowIs('portentry', '0 1 2 3 4 5 6 7 8 9 A B C D E F BACKSPACE ENTER', 'the port entry\'s keys');
  await layoutOk(page, 'upright at the port entry');
  for (const k of ['3', '7', '9', 'BACKSPACE', '8', 'ENTER']) await tap(k);
  await waitConsole(page, 'Is your AT');
  await rowIs('slow', 'Y N ESC', 'the question\'s keys');
  await tap('N');
  await rowIs('scroller', 'ESC', 'the scroller\'s key');
  await page.waitForTimeout(2000);
  await tap('ESC');
  await rowIs('dialogue', '+ − ESC', 'the dialogue\'s keys');
  await page.waitForTimeout(3000);
  await tap('+');
  await tap('−');
  await tap('ESC');
  check((await touchRow(page)) === '', 'no keys on the screen once the show is ending');
  const ended = await waitFor(page, () => window.quillfern.stats().atPrompt);
  const makes = keyBytes(await page.evaluate(() => window.quillfern.keyLog())).filter((x) => x < 0x80);
  console.log(`touch: make codes ${makes.map((x) => x.toString(16)).join(' ')}`);
  check(ended && JSON.stringify(makes) === JSON.stringify([0x03, 0x06, 0x04, 0x08, 0x0A, 0x0E, 0x09, 0x1C, 0x31, 0x01, 0x4E, 0x0C, 0x01]),
        'the on-screen keys take the show through the set-up (the converter on port 378), the scroller and the dialogue to the last screen');
  check(await waitFor(page, () => window.quillfern.frame().width === 720), 'the last screen is in text mode');
  check((await touchRow(page)) === '', 'no keys on the last screen');
  await page.tap('#screen');
  check(await waitFor(page, () => window.quillfern.stats().runs === 2), 'a tap on the picture starts a new run');
  await context.close();
}
if (part('2')) {
  const context = await browser.newContext({ viewport: { width: 800, height: 412 }, hasTouch: true, isMobile: true });
  await context.addInitScript(() => { // a browser without the Fullscreen API (Safari on an iPhone)
    Element.prototype.requestFullscreen = undefined;
    Object.defineProperty(Document.prototype, 'fullscreenEnabled', { get: () => false });
  });
  const { page } = await openPage(context, `${url}?sound=none&slow=n`);
  await waitPhase(page, 'scroller');
  await page.waitForTimeout(500);
  const boxes = await page.evaluate(() => {
    const r = (id) => document.getElementById(id).getBoundingClientRect();
    return { screen: r('screen'), keys: r('touchkeys'), h: innerHeight };
  });
  console.log(`on its side: picture ${boxes.screen.width.toFixed(0)}x${boxes.screen.height.toFixed(0)} in a window ${boxes.h} high, ` +
              `the keys from x ${boxes.keys.left.toFixed(0)} (the picture ends at ${boxes.screen.right.toFixed(0)})`);
  check(boxes.screen.height >= boxes.h - 1 && boxes.keys.left >= boxes.screen.right - 1,
        'on its side the picture takes the whole height, the keys beside it');
  await layoutOk(page, 'on its side');
  await page.tap('#fullscreen');
  await page.waitForTimeout(300);
  const filled = await page.evaluate(() => ({ text: document.getElementById('fullscreen').textContent, pressed: document.getElementById('fullscreen').getAttribute('aria-pressed'),
                                              help: getComputedStyle(document.getElementById('help')).display, keys: document.getElementById('touchkeys').hidden }));
  await page.tap('#fullscreen');
  await page.waitForTimeout(300);
  const left = await page.evaluate(() => ({ text: document.getElementById('fullscreen').textContent, help: getComputedStyle(document.getElementById('help')).display }));
  console.log(`without the Fullscreen API: ${JSON.stringify(filled)}, then ${JSON.stringify(left)}`);
  check(filled.text === 'Exit full screen' && filled.pressed === 'true' && filled.help === 'none' && !filled.keys &&
        left.text === 'Full screen' && left.help !== 'none', 'without the Fullscreen API the button fills the window with the picture and the keys');
  await context.close();
}

// The notice goes by itself after a while, but not where the browser asks for reduced motion.
if (part('2')) {
  const pages = [];
  for (const reducedMotion of ['no-preference', 'reduce']) {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 }, reducedMotion });
    pages.push([reducedMotion, context, (await openPage(context)).page]);
  }
  await pages[0][2].waitForTimeout(13000);
  const shown = {};
  for (const [motion, context, page] of pages) {
    shown[motion] = await page.evaluate(() => !document.getElementById('flash').hidden);
    await context.close();
  }
  console.log(`the flashing notice after 13 s: ${JSON.stringify(shown)}`);
  check(!shown['no-preference'] && shown.reduce, 'the flashing notice goes by itself after a while, but stays under reduced motion');
}

// ---- 3. the address answers the set-up, or is named where it cannot ---------------------
if (part('3')) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const cases = [ // the address, the make codes it types, the moment the show reaches
    ['sound=none&slow=n', [0x05, 0x31], 'scroller'],
    ['sound=SPEAKER&slow=y', [0x02, 0x15], 'scroller'],
    ['sound=converter&port=lpt3&slow=n', [0x03, 0x04, 0x31], 'scroller'],
    ['sound=converter&port=2F8&slow=n', [0x03, 0x06, 0x03, 0x21, 0x09, 0x1C, 0x31], 'scroller'],
    ['sound=none&slow=n&keys=on', [0x05, 0x31], 'scroller'],
    ['sound=xyz', [], 'menu', 'sound=xyz', 'speaker, converter, blaster or none'],
    ['sound=converter&port=zzz', [0x03], 'port', 'port=zzz', 'lpt1 to lpt4'],
    ['sound=converter&port=lpt9', [0x03], 'port', 'port=lpt9', 'lpt1 to lpt4'],
    ['sound=converter&port=12345', [0x03], 'port', 'port=12345', 'lpt1 to lpt4'],
    ['sound=none&slow=maybe', [0x05], 'slow', 'slow=maybe', 'y or n'],
    ['sound=none&slow=n&keys=sometimes', [0x05, 0x31], 'scroller', 'keys=sometimes', 'on or off'],
  ];
  for (const [q, expect, moment, bad, allowed] of cases) {
    const { page } = await openPage(context, `${url}?${q}`);
    const reached = await waitPhase(page, moment);
    await page.waitForTimeout(1500);
    const r = await page.evaluate(() => ({ faults: [...document.querySelectorAll('#faults p')].map((p) => p.textContent),
                                           phase: window.quillfern.stats().phase, keys: window.quillfern.keyLog(),
                                           row: !document.getElementById('touchkeys').hidden }));
    const makes = keyBytes(r.keys).filter((x) => x < 0x80);
    const typed = reached && r.phase === moment && JSON.stringify(makes) === JSON.stringify(expect);
    if (!bad) {
      check(typed && r.faults.length === 0 && (!/keys=on/.test(q) || r.row), `the address ${q} answers the set-up (${makes.map((x) => x.toString(16)).join(' ')}, ${r.phase})`);
    } else {
      console.log(`?${q}: ${JSON.stringify(r.faults)}`);
      check(typed && r.faults.length === 1 && r.faults[0].includes(bad) && r.faults[0].includes(allowed) && /\.$/.test(r.faults[0]),
            `the address names its bad value in a sentence, and the show asks as it would: ${q}`);
    }
    if (q === 'sound=none&slow=n') check((await stats(page)).soundRecord === false, 'no sound record is kept unless a test asks for one');
    await page.close();
  }
  await context.close();
}

// ---- 3b. each data file missing, or a web page in its place ---------------------------------
if (part('3b')) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const roles = { '000': 'the tune', '001': 'the scroller\'s picture', '002': 'the scroll font', '003': 'the dialogue font', '004': 'the dialogue\'s picture' };
  const page404 = '<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body>Not found</body></html>\n';
  const cases = [...Object.keys(roles).map((n) => [n, 'missing']), ['001', 'page']];
  for (const [n, how] of cases) {
    const name = `quillf.${n}`;
    const page = await context.newPage();
    page.on('pageerror', (e) => { console.log(`page error: ${e.message}`); failures++; });
    await page.route(`**/${name}`, (r) => (how === 'missing' ? r.fulfill({ status: 404, body: 'not found' })
      : r.fulfill({ status: 200, contentType: 'application/octet-stream', body: page404 })));
    await page.goto(`${url}?sound=none&slow=n`);
    await waitFor(page, () => window.quillfern && window.quillfern.stats().virtualSeconds > 4);
    const r = await page.evaluate(() => ({ faults: [...document.querySelectorAll('#faults p')].map((p) => p.textContent),
                                           st: window.quillfern.stats(), text: window.quillfern.console() }));
    const partial = join(work, `data-without-${n}`);
    mkdirSync(partial, { recursive: true });
    for (const m of Object.keys(roles)) if (m !== n) copyFileSync(join(dataDir, `quillf.${m}`), join(partial, `quillf.${m}`));
    const consoleFile = join(work, `console-${n}.txt`);
    await runReplay(page, r.st, `without-${n}`, r.st.virtualSeconds * 1e6,
                    ['--frame', '1', '--frame-out', join(work, 'unused.rgba'), '--console-out', consoleFile], partial);
    const nativeText = readFileSync(consoleFile, 'utf8');
    const said = how === 'missing' ? 'is missing on the server' : 'comes from the server as a web page';
    console.log(`${name} ${how}: ${JSON.stringify(r.faults)}; the show says ${JSON.stringify(r.text.trim().split('\n').slice(-1)[0])}`);
    check(r.faults.length === 1 && r.faults[0].startsWith(`${name} (${roles[n]}) ${said}`) && r.faults[0].split(/[.:] /).length <= 2,
          `a missing or web-page data file is named in one sentence: ${name} ${how}`);
    check(r.text === nativeText, `and the show runs as the native one does without ${name}`);
    await page.close();
  }
  await context.close();
}

// ---- 4. quillf.004 missing ------------------------------------------------------------
if (part('4')) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const { page } = await openPage(context, `${url}?sound=none&slow=n`, { route: '**/quillf.004' });
  const partial = join(work, 'data-without-004');
  mkdirSync(partial, { recursive: true });
  for (const n of ['000', '001', '002', '003']) copyFileSync(join(dataDir, `quillf.${n}`), join(partial, `quillf.${n}`));
  await waitPhase(page, 'scroller');
  await page.waitForTimeout(1500);
  await hold(page, 'Escape');
  await page.waitForTimeout(4000);
  const dialogue = await screenMatch(page, await stats(page), 'without-004', partial);
  console.log(`without quillf.004: the dialogue's frame ${dialogue.frame.number} ${(dialogue.match * 100).toFixed(2)} % as the native one's`);
  check(dialogue.match > 0.99, 'without quillf.004 the dialogue looks as the native one without it');
  await hold(page, 'Escape');
  const ended = await waitFor(page, () => window.quillfern.stats().atPrompt || window.quillfern.stats().ended);
  await page.waitForTimeout(500);
  const st = await stats(page);
  const pageText = await page.evaluate(() => window.quillfern.console());
  const consoleFile = join(work, 'console-004.txt');
  await runReplay(page, st, 'missing', st.virtualSeconds * 1e6, ['--frame', '1', '--frame-out', join(work, 'unused.rgba'),
                                                               '--console-out', consoleFile], partial);
  const nativeText = readFileSync(consoleFile, 'utf8');
  console.log(`without quillf.004 the page says: ${JSON.stringify(pageText.trim().split('\n').slice(-2).join(' / '))}`);
  check(ended && pageText === nativeText, 'without quillf.004 the page\'s show says what the native one says');
  await context.close();
}

// ---- 5. the page's own loading failures ---------------------------------------------------
if (part('5')) {
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const wasm = readFileSync(join(webDir, 'quillfern-core.wasm'));
  const cases = [
    ['no wasm', url, (r) => r.fulfill({ status: 404, body: 'not found' }), /quillfern-core\.wasm/],
    ['a cut wasm', url, (r) => r.fulfill({ status: 200, contentType: 'application/wasm', body: wasm.subarray(0, wasm.length >> 1) }), /damaged/],
    ['opened from a file', `file://${join(webDir, 'index.html')}`, null, /web server/],
  ];
  for (const [what, address, route, expect] of cases) {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    if (route) await page.route('**/quillfern-core.wasm', route);
    await page.goto(address);
    await waitFor(page, () => document.getElementById('error').textContent !== '');
    const text = await page.evaluate(() => document.getElementById('error').textContent);
    console.log(`${what}: ${JSON.stringify(text)}`);
    check(expect.test(text) && text.split(/[.:]\s/).length <= 3 && !/abort|RuntimeError|Failed to fetch/i.test(text) && errors.length === 0,
          `${what}: one plain sentence saying what to do`);
    await page.close();
  }
  // keys while the module loads (held back by a second)
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.route('**/quillfern-core.wasm', async (r) => { await new Promise((res) => setTimeout(res, 1000)); await r.continue(); });
  const loaded = page.goto(url);
  await page.waitForTimeout(300);
  for (const k of ['a', 'Escape', 'Enter', '4']) await page.keyboard.press(k).catch(() => {});
  await loaded;
  const started = await waitConsole(page, 'Specify your sound hardware');
  check(started && errors.length === 0, `keys typed while the module loads do no harm${errors.length ? `: ${errors[0]}` : ''}`);
  await context.close();
}

// ---- 6. the browser's own rule for sound: none before the first action -------------------
if (part('6')) {
  const strict = await chromium.launch({ executablePath: chromiumPath(),
    args: [...args.filter((a) => !a.startsWith('--autoplay-policy')), '--autoplay-policy=document-user-activation-required'] });
  const context = await strict.newContext({ viewport: { width: 800, height: 600 } });
  await context.addInitScript(installTap);
  const { page } = await openPage(context);
  await waitConsole(page, 'Specify your sound hardware');
  await page.waitForTimeout(1000);
  const before = await stats(page);
  const silent = await tapFor(page, 500);
  await hold(page, '1');
  await waitConsole(page, 'Is your AT');
  await hold(page, 'n');
  await waitPhase(page, 'scroller');
  await page.waitForTimeout(1000);
  const heard = await tapFor(page, 1500);
  const after = await stats(page);
  console.log(`under the browser's rule: audio ${before.audioState} before the first key (${silent.samples.length} samples tapped), ` +
              `${after.audioState} after it, rms ${rmsOf(heard.samples).toFixed(4)} into the destination`);
  check(before.audioState !== 'running' && silent.samples.length === 0 && after.audioState === 'running' && after.audioPacing &&
        rmsOf(heard.samples) > 0.01, 'under the browser\'s own rule no sound plays before the first key, and the sound reaches the destination after it');
  await strict.close();
}

await browser.close();
finish();
