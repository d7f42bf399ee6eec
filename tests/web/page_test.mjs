// The web page in headless Chromium, checked against the native build.
//
//   node page_test.mjs URL REPLAY DATA_DIR WORK_DIR [SCREENSHOT]
//
// 1. Picture: loads the page, answers the set-up on the keyboard (4, then Y), lets the
//    wave scroller run, and compares the pixels of the frame on the page with the same
//    frame of a native run (REPLAY, tests/web/replay.cc) given the same key bytes at the
//    same virtual times (the page's key log). Also: the page's first frame comes within
//    two seconds of loading, and the machine keeps up with real time.
// 2. Sound: loads the page again, chooses the D/A converter on LPT1 (2, 1, then Y), and
//    compares the sound the page handed to Web Audio over four seconds of the tune with
//    the native sound path's output for the same span.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [url, replay, dataDir, work, screenshot] = process.argv.slice(2);
if (!work) {
  console.error('usage: node page_test.mjs URL REPLAY DATA_DIR WORK_DIR [SCREENSHOT]');
  process.exit(2);
}

const TIMEOUT = 60000; // generous: a loaded machine may be slow
let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}

function chromiumPath() {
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

const args = ['--headless', '--disable-gpu', '--disable-background-networking'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: chromiumPath(), args });

async function openPage() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  page.on('pageerror', (e) => { console.log(`page error: ${e.message}`); failures++; });
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForFunction(() => window.quillfern && window.quillfern.frame() !== null, null, { timeout: TIMEOUT });
  const loadMs = Date.now() - t0;
  return { page, loadMs };
}

const stats = (page) => page.evaluate(() => window.quillfern.stats());

async function waitConsole(page, text) {
  await page.waitForFunction((t) => window.quillfern.console().includes(t), text, { timeout: TIMEOUT });
}

async function waitVirtual(page, seconds) {
  await page.waitForFunction((s) => window.quillfern.stats().virtualSeconds >= s, seconds, { timeout: TIMEOUT });
}

function rtcOf(s) {
  const [y, mo, d, h, mi, se] = s.rtc;
  const p = (n) => String(n).padStart(2, '0');
  return `${y}-${p(mo)}-${p(d)} ${p(h)}:${p(mi)}:${p(se)}`;
}

function lastKeyUs(log) {
  const lines = log.trim().split('\n');
  return Number(BigInt(lines[lines.length - 1].split(' ')[0]) / 1000000n);
}

// ---- 1. the picture ---------------------------------------------------------------------
{
  const { page, loadMs } = await openPage();
  const s0 = await stats(page);
  console.log(`page load to first frame: ${loadMs} ms (in the page: ${s0.loadToFirstFrameMs.toFixed(0)} ms)`);
  check(loadMs < 2000, 'the page loads and draws its first frame within two seconds');
  await waitConsole(page, 'Specify your sound hardware');
  await page.keyboard.press('4');
  await waitConsole(page, 'Is your AT');
  await page.keyboard.press('y');
  const keysAtUs = lastKeyUs(await page.evaluate(() => window.quillfern.keyLog()));
  await waitVirtual(page, keysAtUs / 1e6 + 3);

  // real time: virtual seconds per wall second over five seconds of the scroller
  const a = await stats(page);
  await page.waitForTimeout(5000);
  const b = await stats(page);
  const speed = (b.virtualSeconds - a.virtualSeconds) / ((b.wallMs - a.wallMs) / 1000);
  const busy = (b.busyMs - a.busyMs) / (b.wallMs - a.wallMs);
  console.log(`speed ${speed.toFixed(3)} x real time, machine busy ${(100 * busy).toFixed(1)} % of the wall time, ` +
              `${b.framesDrawn - a.framesDrawn} frames drawn in 5 s`);
  check(speed > 0.95 && speed < 1.05, 'the machine keeps up with real time');

  if (screenshot) await page.screenshot({ path: screenshot });
  const frame = await page.evaluate(() => window.quillfern.frame());
  const log = await page.evaluate(() => window.quillfern.keyLog());
  const st = await stats(page);
  writeFileSync(join(work, 'keys-picture.txt'), log);
  const native = join(work, 'frame.rgba');
  execFileSync(replay, ['--data', dataDir, '--keys', join(work, 'keys-picture.txt'), '--rtc', rtcOf(st),
                        '--frame', String(frame.number), '--frame-out', native,
                        '--until-us', String(Math.ceil(frame.timeUs) + 1000000)], { stdio: 'inherit' });
  const pageHash = createHash('sha256').update(Buffer.from(frame.rgba, 'base64')).digest('hex');
  const nativeHash = createHash('sha256').update(readFileSync(native)).digest('hex');
  console.log(`frame ${frame.number} (${frame.width}x${frame.height}) page ${pageHash.slice(0, 16)} native ${nativeHash.slice(0, 16)}`);
  check(frame.width === 640 && frame.height === 400, 'the frame is of the wave scroller (mode 13h, 640x400 dots)');
  check(pageHash === nativeHash, 'the page\'s frame equals the native run\'s frame');
  await page.close();
}

// ---- 2. the sound -----------------------------------------------------------------------
{
  const { page } = await openPage();
  await waitConsole(page, 'Specify your sound hardware');
  await page.keyboard.press('2');
  await waitConsole(page, 'Where is your converter');
  await page.keyboard.press('1');
  await waitConsole(page, 'Is your AT');
  await page.keyboard.press('y');
  const keysAtUs = lastKeyUs(await page.evaluate(() => window.quillfern.keyLog()));
  const from = keysAtUs / 1e6 + 3, span = 4;
  await waitVirtual(page, from + span + 0.5);
  const st = await stats(page);
  console.log(`audio context ${st.audioState} at ${st.audioContextRate} Hz, buffers at ${st.audioBufferRate} Hz, ` +
              `${(st.queuedSeconds * 1000).toFixed(0)} ms queued, ${st.underruns} underruns`);
  check(st.audioState === 'running' && st.audioPacing && st.audioTime > span, 'the audio graph runs and paces the machine');

  const rate = st.coreRate;
  const first = Math.round(from * rate), n = Math.round(span * rate);
  const pageSamples = new Float32Array(Buffer.from(await page.evaluate(([f, c]) => window.quillfern.audio(f, c), [first, n]), 'base64').buffer.slice(0));
  const log = await page.evaluate(() => window.quillfern.keyLog());
  writeFileSync(join(work, 'keys-sound.txt'), log);
  const nativeFile = join(work, 'sound.f32');
  execFileSync(replay, ['--data', dataDir, '--keys', join(work, 'keys-sound.txt'), '--rtc', rtcOf(st),
                        '--frame', '1', '--frame-out', join(work, 'unused.rgba'),
                        '--until-us', String(Math.ceil((from + span + 0.3) * 1e6)), '--audio-out', nativeFile],
               { stdio: 'inherit' });
  const buf = readFileSync(nativeFile);
  const native = new Float32Array(buf.buffer, buf.byteOffset, buf.length / 4);

  // The page's sample k is the stream at (k - delay) / rate; the native one j at
  // (j - 127) / 48000 (its 255-tap low-pass; libsoxr takes out its own delay). Native
  // values between its samples by windowed-sinc interpolation (the sound is band-limited
  // far below either Nyquist frequency by then).
  const HALF = 24;
  function nativeAt(x) {
    const j0 = Math.floor(x);
    let sum = 0;
    for (let j = j0 - HALF + 1; j <= j0 + HALF; j++) {
      const d = x - j;
      const w = d === 0 ? 1 : Math.sin(Math.PI * d) / (Math.PI * d) * (Math.sin(Math.PI * d / HALF) / (Math.PI * d / HALF));
      sum += (native[j] || 0) * w;
    }
    return sum;
  }
  function compare(lagNative) {
    let err = 0, sig = 0, peak = 0;
    for (let i = 0; i < n; i++) {
      const t = (first + i - st.soundDelay) / rate;
      const v = nativeAt(t * 48000 + 127 + lagNative);
      const e = pageSamples[i] - v;
      err += e * e;
      sig += v * v;
      peak = Math.max(peak, Math.abs(e));
    }
    return { rel: Math.sqrt(err / sig), rms: Math.sqrt(sig / n), peak };
  }
  const c = compare(0);
  let best = { lag: 0, rel: c.rel };
  for (let lag = -2; lag <= 2; lag += 0.25) {
    const r = compare(lag).rel;
    if (r < best.rel) best = { lag, rel: r };
  }
  console.log(`sound over ${span} s: signal rms ${c.rms.toFixed(4)}, error rms ${(c.rel * 100).toFixed(3)} % of it ` +
              `(${(20 * Math.log10(c.rel)).toFixed(1)} dB), peak error ${c.peak.toFixed(5)}; ` +
              `best alignment ${best.lag} native samples off (${(best.rel * 100).toFixed(3)} %)`);
  check(c.rms > 0.01, 'the tune plays in the span compared');
  check(c.rel < 0.01, 'the page\'s sound equals the native sound within 1 % (-40 dB)');
  await page.close();
}

await browser.close();
console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
