// The page of the web front end: loads the module and the five data files, runs the show
// (src/host/web/web_main.cpp) paced by animation frames and the audio clock, draws its
// frames into the canvas, hands its sound to Web Audio and its keys to the machine.
//
// Pacing: the machine stops at a target in virtual time and waits for the next animation
// frame. While sound plays the target keeps LEAD seconds of sound queued ahead of the
// audio clock, so the machine follows the sound card, and the frames wait in a queue
// until the sound of their moment is at the speakers: each animation frame shows the
// newest frame whose time the audio clock has reached. Before the first click or key
// (browsers start no sound before one) and whenever the sound is suspended, the target
// follows the wall clock, at least one frame of the VGA per animation frame, and a
// machine that fell more than a quarter second behind drops the backlog instead of
// racing. A hidden page pauses the machine and the audio context together.
//
// Sound: the machine's stream (49715.9 Hz) goes through the same sound chain in the module
// as in the native front ends, to 48 kHz (src/host/sound/audio_out.h), and is handed to
// Web Audio at that rate: the AudioContext is opened at 48000 Hz (every common browser
// allows it), so the buffers play unchanged and only the browser's output stage resamples,
// to a device at another rate; a browser that refuses the rate gets a context at its own,
// and each buffer, marked with 48000 Hz, is resampled as it plays.
//
// Keys: only the keys the show reads go to the machine (letters, digits, ESC, Enter,
// Backspace, Space, + and -); everything else stays with the browser. Without a keyboard
// (a touch screen, or `keys=on` in the address) a row of on-screen keys offers the keys
// of the moment. The address can answer the set-up: sound=speaker|converter|blaster|none,
// slow=y|n and, for the converter, port=lpt1..lpt4 or a hex port; the answers are typed.
'use strict';

(() => {
  const LEAD = 0.06;          // seconds of sound queued ahead of the audio clock
  const MAX_STEP = 0.1;       // at most this much virtual time per animation frame
  const MAX_BEHIND = 0.25;    // wall pacing: a larger backlog is dropped
  const VGA_FRAME = 1 / 70.086; // wall pacing: at least this much per animation frame
  const MAX_QUEUED_FRAMES = 16;
  const TYPE_GAP_US = 200000; // between the keys the page types for the address's answers
  const RECORD_LIMIT = 1 << 22; // samples of handed-over sound kept for a test (84 s)
  const FILES = ['quillf.000', 'quillf.001', 'quillf.002', 'quillf.003', 'quillf.004'];
  const TEXTS = ['scroll.txt', 'dialogue.txt']; // a folder's own texts, when it has them
  const ESC = 0x01, ENTER = 0x1C, BACKSPACE = 0x0E, SPACE = 0x39;
  const SOUND_RATE = 48000;   // the module's sound (HOST_AUDIO_RATE in src/host/sound/audio_out.h)

  const canvas = document.getElementById('screen');
  const g2d = canvas.getContext('2d');
  const note = document.getElementById('note');
  const errorNote = document.getElementById('error');
  const touchRow = document.getElementById('touchkeys');
  const consoleText = document.getElementById('console');
  const params = new URLSearchParams(location.search);

  let core = null;
  let coreRate = 0;
  const keys = [];            // bytes for the keyboard, taken by the machine when it resumes
  const typed = [];           // make codes the page types itself, one per TYPE_GAP_US
  const sent = new Map();     // KeyboardEvent.code or touch key -> make code held down
  const st = {
    loadStart: performance.now(), firstFrameMs: null, running: false, ended: false, atPrompt: false,
    status: null, nowUs: 0, shown: null, queue: [], frames: 0, newFrames: 0, animationFrames: 0,
    busyMs: 0, resumedAt: 0, yields: 0, wallBaseV: 0, wallBaseT: 0, stopRequested: false,
    restartAfterStop: false, pauses: new Set(), resumeWaiters: [], phase: 'loading', runs: 0,
    typeAtUs: 0, skewMs: { n: 0, sum: 0, max: 0 },
  };
  const audio = {
    ctx: null, bufferRate: 0, nextTime: 0, pacing: false, underruns: 0,
    handedFirst: -1, handed: 0, record: window.QUILLFERN_RECORD_SOUND === true ? new Float32Array(0) : null,
    recorded: 0,
  };

  function setNote(text) { note.textContent = text || ''; }

  // One plain sentence for a page that cannot start; the picture stays black.
  function fail(text) {
    errorNote.textContent = text;
    setNote('');
    st.phase = 'failed';
  }

  // ---- sound ---------------------------------------------------------------------------

  function openAudio() {
    const AC = window.AudioContext || window.webkitAudioContext;
    if (!AC) return null;
    try {
      return new AC({ sampleRate: SOUND_RATE, latencyHint: 'interactive' });
    } catch (e) { /* the browser's own rate, below */ }
    try { return new AC({ latencyHint: 'interactive' }); } catch (e) { return null; }
  }

  // Called on every click and key: browsers let sound start only after one.
  function startAudio() {
    if (!core) return;
    if (!audio.ctx) {
      audio.ctx = openAudio();
      if (!audio.ctx) return;
      // the buffers at the sound's rate: played unchanged when the context runs at it, else
      // resampled by the browser
      audio.bufferRate = SOUND_RATE;
    }
    if (audio.ctx.state !== 'running' && st.pauses.size === 0) audio.ctx.resume().catch(() => {});
  }

  // The audio clock, smoothed between the output's callbacks.
  function audioNow() {
    const ctx = audio.ctx;
    if (ctx.getOutputTimestamp) {
      const ts = ctx.getOutputTimestamp();
      if (ts.contextTime > 0 && ts.performanceTime > 0) {
        return ts.contextTime + Math.max(0, performance.now() - ts.performanceTime) / 1000;
      }
    }
    return ctx.currentTime;
  }

  // The virtual time of the sound at the speakers now.
  function soundVirtualNow() {
    const rate = audio.bufferRate;
    const delay = core._qf_sound_delay() / rate;
    return st.nowUs / 1e6 - delay - (audio.nextTime - audioNow());
  }

  function handAudio(sound, first) {
    const ctx = audio.ctx;
    const playing = ctx && ctx.state === 'running';
    if (playing && !audio.pacing) {           // the audio clock takes over
      audio.pacing = true;
      audio.nextTime = ctx.currentTime + 0.02;
    } else if (!playing && audio.pacing) {    // suspended: the wall clock again
      audio.pacing = false;
      rebaseWall();
    }
    if (!playing || sound.length === 0) return;
    if (audio.nextTime < ctx.currentTime) {
      audio.underruns++;
      audio.nextTime = ctx.currentTime + 0.01;
    }
    const buf = ctx.createBuffer(1, sound.length, audio.bufferRate);
    buf.copyToChannel(sound, 0);
    const src = ctx.createBufferSource();
    src.buffer = buf;
    src.connect(ctx.destination);
    src.start(audio.nextTime);
    audio.nextTime += sound.length / audio.bufferRate;
    if (audio.handedFirst < 0) audio.handedFirst = first;
    if (audio.record && first === audio.handedFirst + audio.handed) record(sound);
    audio.handed += sound.length;
  }

  function record(sound) {
    if (audio.recorded + sound.length > RECORD_LIMIT) return;
    if (audio.recorded + sound.length > audio.record.length) {
      const bigger = new Float32Array(Math.min(RECORD_LIMIT, Math.max(1 << 16, 2 * (audio.recorded + sound.length))));
      bigger.set(audio.record.subarray(0, audio.recorded));
      audio.record = bigger;
    }
    audio.record.set(sound, audio.recorded);
    audio.recorded += sound.length;
  }

  // ---- picture -------------------------------------------------------------------------

  function draw(f) {
    if (canvas.width !== f.width || canvas.height !== f.height) {
      canvas.width = f.width;
      canvas.height = f.height;
    }
    g2d.putImageData(new ImageData(new Uint8ClampedArray(f.px.buffer), f.width, f.height), 0, 0);
    if (st.shown && f.number !== st.shown.number) st.newFrames++;
    st.shown = f;
    st.frames++;
    if (st.firstFrameMs === null) st.firstFrameMs = performance.now() - st.loadStart;
  }

  // Shows the newest queued frame that is due: with sound, the one whose moment is at the
  // speakers; without, the newest.
  function presentDue() {
    const q = st.queue;
    if (q.length === 0) return;
    let i = q.length - 1;
    let soundAt = null;
    if (audio.pacing) {
      soundAt = soundVirtualNow() * 1e6;
      while (i >= 0 && q[i].timeUs > soundAt) i--;
      if (i < 0) return;
    }
    const f = q[i];
    q.splice(0, i + 1);
    draw(f);
    if (soundAt !== null) {
      const skew = (f.timeUs - soundAt) / 1000; // the picture's time minus the sound's
      const s = st.skewMs;
      s.n++;
      s.sum += skew;
      if (Math.abs(skew) > Math.abs(s.max)) s.max = skew;
    }
  }

  // ---- pacing --------------------------------------------------------------------------

  function rebaseWall() {
    st.wallBaseV = st.nowUs / 1e6;
    st.wallBaseT = performance.now();
  }

  function nextTarget() {
    const now = st.nowUs / 1e6;
    let target;
    if (audio.pacing) {
      const queued = audio.nextTime - audio.ctx.currentTime;
      target = now + Math.max(0, LEAD + 1 / 60 - queued);
    } else {
      target = st.wallBaseV + (performance.now() - st.wallBaseT) / 1000;
      if (target - now > MAX_BEHIND) {
        st.wallBaseT += (target - now - MAX_BEHIND) * 1000;
        target = now + MAX_BEHIND;
      }
      target = Math.max(target, now + VGA_FRAME);
    }
    return Math.min(target, now + MAX_STEP) * 1e6;
  }

  const animationFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

  // Pausing: the machine waits in qfYield and the audio context is suspended, for as
  // long as any reason holds (a hidden page, a test).
  function pause(reason) {
    if (st.pauses.has(reason)) return;
    st.pauses.add(reason);
    if (audio.ctx && audio.ctx.state === 'running') audio.ctx.suspend().catch(() => {});
  }

  async function unpause(reason) {
    if (!st.pauses.delete(reason) || st.pauses.size > 0) return;
    if (audio.ctx && audio.ctx.state === 'suspended' && audio.pacing) {
      try { await audio.ctx.resume(); } catch (e) { /* the wall clock paces */ }
    }
    if (st.pauses.size > 0) return;
    rebaseWall();
    const waiters = st.resumeWaiters.splice(0);
    for (const w of waiters) w();
  }

  // Every frame of the machine, as it completes; it waits in the queue for its moment.
  function qfFrame(px, width, height, number, timeUs) {
    st.queue.push({ px, width, height, number, timeUs });
    if (st.queue.length > MAX_QUEUED_FRAMES) st.queue.shift();
  }

  async function qfYield(nowUs, sound, first) {
    const t = performance.now();
    if (st.yields++ > 0) st.busyMs += t - st.resumedAt;
    st.nowUs = nowUs;
    handAudio(sound, first);
    await animationFrame();
    st.animationFrames++;
    while (st.pauses.size > 0 && !st.stopRequested) {
      await new Promise((resolve) => st.resumeWaiters.push(resolve));
    }
    if (st.stopRequested) return -1;
    presentDue();
    typeDue();
    const target = nextTarget();
    st.resumedAt = performance.now();
    return target;
  }

  // ---- keys ----------------------------------------------------------------------------

  // The make code of a key the show reads, or 0 for a key that stays with the browser.
  function showKeyCode(e) {
    if (e.ctrlKey || e.metaKey || e.altKey) return 0;
    switch (e.key) {
    case 'Escape': return ESC;
    case 'Enter': return ENTER;
    case 'Backspace': return BACKSPACE;
    case ' ': return SPACE;
    default: break;
    }
    let ch = e.key && e.key.length === 1 ? e.key : null;
    if (ch !== null && !/^[A-Za-z0-9+-]$/.test(ch)) ch = null;
    if (ch === null) { // a letter or digit of another layout: by position
      const m = /^(?:Key|Digit)(.)$/.exec(e.code || '');
      ch = m ? m[1] : null;
    }
    return ch === null ? 0 : charCode(ch);
  }

  // The make code of a character, without shift (the show reads letters either way).
  function charCode(ch) {
    return core ? core._qf_key_for_char(ch.toLowerCase().charCodeAt(0)) & 0xFF : 0;
  }

  function send(code, brk) {
    keys.push((code & 0x7F) | (brk ? 0x80 : 0));
  }

  // A press of a show key from the keyboard, the on-screen keys or the address's answers.
  function press(id, code) {
    if (st.atPrompt) { // a new run
      restartFromPrompt();
      return;
    }
    if (!st.running) {
      if (st.ended) restart();
      return;
    }
    const again = sent.get(id) === code; // a held key repeats its make code
    sent.set(id, code);
    send(code, false);
    if (again) return;
    if (code === ESC && st.phase === 'scroller') setPhase('dialogue');
    else if ((code === charCode('y') || code === charCode('n')) && st.phase === 'slow') setPhase('scroller');
  }

  function release(id) {
    const code = sent.get(id);
    if (code === undefined) return;
    sent.delete(id);
    send(code, true);
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
  }

  function onKey(e, down) {
    if (down && e.code === 'Enter' && e.altKey) {
      e.preventDefault();
      toggleFullscreen();
      return;
    }
    if (!down) {
      release(e.code);
      return;
    }
    const focused = e.target && e.target.closest && e.target.closest('button, a, input, select, textarea');
    if (focused && (e.key === 'Enter' || e.key === ' ')) return; // the button's own
    const code = showKeyCode(e);
    if (!code || !core) return;
    e.preventDefault();
    startAudio();
    press(e.code, code);
  }

  window.addEventListener('keydown', (e) => onKey(e, true));
  window.addEventListener('keyup', (e) => onKey(e, false));
  window.addEventListener('blur', () => { // let go of every key held
    for (const id of [...sent.keys()]) release(id);
  });
  window.addEventListener('pointerdown', (e) => {
    startAudio();
    if (e.pointerType === 'touch' || e.pointerType === 'pen') showTouchKeys(true);
  });
  canvas.addEventListener('click', () => {
    if (st.atPrompt) restartFromPrompt();
    else if (st.ended) restart();
  });
  document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') pause('hidden');
    else unpause('hidden');
  });

  // ---- on-screen keys ------------------------------------------------------------------

  const MOMENT_KEYS = {
    menu: ['1', '2', '3', '4', 'ESC'], port: ['1', '2', '3', '4', 'ESC'], slow: ['Y', 'N'],
    scroller: ['ESC'], dialogue: ['+', '−', 'ESC'],
  };
  const TOUCH_LABELS = { '1': 'LPT1', '2': 'LPT2', '3': 'LPT3', '4': 'LPT4' };
  let touchWanted = params.get('keys') === 'on' ||
    (params.get('keys') !== 'off' && window.matchMedia && matchMedia('(hover: none) and (pointer: coarse)').matches);

  function touchCode(label) {
    if (label === 'ESC') return ESC;
    return charCode(label === '−' ? '-' : label);
  }

  function renderTouchKeys() {
    const labels = touchWanted ? MOMENT_KEYS[st.phase] || [] : [];
    touchRow.textContent = '';
    touchRow.hidden = labels.length === 0;
    for (const label of labels) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.dataset.key = label;
      if (st.phase === 'port' && TOUCH_LABELS[label]) b.setAttribute('aria-label', `${label}: ${TOUCH_LABELS[label]}`);
      const id = `touch:${label}`;
      b.addEventListener('pointerdown', (e) => {
        e.preventDefault(); // no focus, no text selection, no emulated mouse events
        startAudio();
        press(id, touchCode(label));
      });
      for (const ev of ['pointerup', 'pointercancel', 'pointerleave']) b.addEventListener(ev, () => release(id));
      b.addEventListener('click', (e) => { // from the keyboard (Enter or Space on the button)
        if (e.detail !== 0) return;
        startAudio();
        press(id, touchCode(label));
        release(id);
      });
      touchRow.appendChild(b);
    }
  }

  function showTouchKeys(on) {
    if (touchWanted === on) return;
    touchWanted = on;
    renderTouchKeys();
  }

  function setPhase(phase) {
    if (st.phase === phase) return;
    st.phase = phase;
    renderTouchKeys();
  }

  // ---- the set-up from the address -----------------------------------------------------

  const SOUND_ANSWERS = { speaker: '1', converter: '2', blaster: '3', none: '4' };

  function answersFor(question) {
    if (question === 'menu') {
      const a = SOUND_ANSWERS[(params.get('sound') || '').toLowerCase()];
      return a ? [a] : [];
    }
    if (question === 'port') {
      const p = (params.get('port') || '').toLowerCase();
      const lpt = /^lpt([1-4])$/.exec(p);
      if (lpt) return [lpt[1]];
      if (/^[0-9a-f]{1,4}$/.test(p)) return ['5', ...p, 'enter'];
      return [];
    }
    if (question === 'slow') {
      const s = (params.get('slow') || '').toLowerCase();
      return s === 'y' || s === 'n' ? [s] : [];
    }
    return [];
  }

  function type(chars) {
    for (const c of chars) typed.push(c === 'enter' ? ENTER : charCode(c));
  }

  function typeDue() {
    if (typed.length === 0 || st.nowUs < st.typeAtUs) return;
    const code = typed.shift();
    press('typed', code);
    release('typed'); // the machine holds the key 150 ms
    st.typeAtUs = st.nowUs + TYPE_GAP_US;
  }

  const QUESTIONS = [
    ['Specify your sound hardware', 'menu'], ['Where is your converter', 'port'],
    ['Give the port number', 'portentry'], ['Is your AT', 'slow'],
  ];

  function onConsole(text) {
    consoleText.textContent += text;
    for (const [marker, phase] of QUESTIONS) {
      if (!text.includes(marker)) continue;
      setPhase(phase);
      type(answersFor(phase));
    }
  }

  // ---- running -------------------------------------------------------------------------

  function localTime() {
    const d = new Date();
    return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()];
  }

  function onAtPrompt() {
    st.atPrompt = true;
    setPhase('prompt');
    setNote('The show is over. Press a key or click the picture to run it again.');
  }

  async function run() {
    st.running = true;
    st.ended = false;
    st.atPrompt = false;
    st.stopRequested = false;
    st.restartAfterStop = false;
    st.status = null;
    st.nowUs = 0;
    st.yields = 0;
    st.busyMs = 0;
    st.queue.length = 0;
    st.typeAtUs = 0;
    st.runs++;
    audio.pacing = false;
    audio.handedFirst = -1;
    audio.handed = 0;
    audio.recorded = 0;
    keys.length = 0;
    typed.length = 0;
    sent.clear();
    consoleText.textContent = '';
    setPhase('starting');
    rebaseWall();
    st.rtc = localTime();
    core._qf_set_rtc(...st.rtc);
    const status = await core.ccall('qf_start', 'number', [], [], { async: true });
    st.running = false;
    st.ended = true;
    st.atPrompt = false;
    st.status = status;
    if (st.restartAfterStop) {
      setNote('');
      run();
      return;
    }
    setPhase('stopped');
    const reason = core.UTF8ToString(core._qf_result_reason());
    setNote(core._qf_program_ended() ? 'The show is over. Press a key or click the picture to run it again.'
                                     : `The machine stopped: ${reason}. Press a key to run the show again.`);
  }

  function restartFromPrompt() {
    st.restartAfterStop = true;
    st.stopRequested = true;
    const waiters = st.resumeWaiters.splice(0);
    for (const w of waiters) w();
  }

  function restart() {
    if (st.running) return;
    setNote('');
    run();
  }

  // A page made in one file (qfasset pack --single-file) carries its files in
  // window.QUILLFERN_FILES, name to base64: they are taken from there, not fetched, so the
  // page runs from the disk (file://) and offline.
  const EMBEDDED = window.QUILLFERN_FILES || null;
  function embedded(name) {
    if (!EMBEDDED || !(name in EMBEDDED)) return null;
    const text = atob(EMBEDDED[name]);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes;
  }

  // The module's code and its WebAssembly, fetched here so that a missing or damaged file
  // is named in a plain sentence.
  async function loadCore() {
    if (typeof QuillfernCore !== 'function') {
      throw new Error('The page could not load quillfern-core.js: copy the whole build folder (make web) and serve it again.');
    }
    let response;
    try {
      const inside = embedded('quillfern-core.wasm');
      response = inside ? new Response(inside) : await fetch('quillfern-core.wasm');
    } catch (e) {
      throw new Error('The page could not fetch quillfern-core.wasm: check that the server is still running and reload.');
    }
    if (!response.ok) {
      throw new Error(`The server has no quillfern-core.wasm (${response.status}): copy the whole build folder (make web) and reload.`);
    }
    const bytes = await response.arrayBuffer();
    let aborted = null;
    const module = await QuillfernCore({
      qfYield,
      qfFrame,
      qfNextKey: () => (keys.length ? keys.shift() : -1),
      qfConsole: onConsole,
      qfAtPrompt: onAtPrompt,
      print: () => {},
      printErr: () => {},
      onAbort: (what) => { aborted = what; },
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(bytes, imports).then((r) => done(r.instance, r.module)).catch((e) => {
          aborted = e;
          fail('The file quillfern-core.wasm is damaged (perhaps cut short): build the page again (make web) and reload.');
        });
        return {};
      },
    });
    if (aborted) throw new Error('The file quillfern-core.wasm is damaged (perhaps cut short): build the page again (make web) and reload.');
    return module;
  }

  // A data file the server does not have (or answers with a page of its own) is missing
  // from the DOS directory; the show says so.
  async function fetchData(name) {
    if (EMBEDDED) return embedded(name);
    try {
      const r = await fetch(name);
      if (!r.ok || (r.headers.get('content-type') || '').startsWith('text/html')) return null;
      return new Uint8Array(await r.arrayBuffer());
    } catch (e) {
      return null;
    }
  }

  async function boot() {
    if (location.protocol === 'file:' && !EMBEDDED) {
      fail('This page has to come from a web server, not from a file: run "make serve" and open http://127.0.0.1:8000/.');
      return;
    }
    const fetched = Promise.all(FILES.map(fetchData));
    const texts = Promise.all(TEXTS.map(fetchData));
    try {
      core = await loadCore();
    } catch (e) {
      if (st.phase !== 'failed') fail(e.message);
      return;
    }
    coreRate = core._qf_audio_rate();
    const data = await fetched;
    FILES.forEach((name, i) => {
      const bytes = data[i];
      if (!bytes) return;
      const p = core._qf_alloc(bytes.length || 1);
      core.HEAPU8.set(bytes, p);
      const n = core._qf_alloc(name.length + 1);
      core.stringToUTF8(name, n, name.length + 1);
      core._qf_add_file(n, p, bytes.length);
      core._qf_free(n);
      core._qf_free(p);
    });
    // the folder's own texts, when the server has them; a bad one stops the page with the
    // build's message
    const textData = await texts;
    for (let i = 0; i < TEXTS.length; i++) {
      const bytes = textData[i];
      if (!bytes) continue;
      const p = core._qf_alloc(bytes.length || 1);
      core.HEAPU8.set(bytes, p);
      const n = core._qf_alloc(TEXTS[i].length + 1);
      core.stringToUTF8(TEXTS[i], n, TEXTS[i].length + 1);
      const errors = core.UTF8ToString(core._qf_add_text(n, p, bytes.length));
      core._qf_free(n);
      core._qf_free(p);
      if (errors) {
        fail('The intro\'s text does not follow the rules of the show:\n' + errors);
        return;
      }
    }
    const HINT = 'Click or press a key for sound.';
    setNote(HINT);
    const hide = () => {
      if (!(audio.ctx && audio.ctx.state === 'running')) setTimeout(hide, 200);
      else if (note.textContent === HINT) setNote('');
    };
    hide();
    if (document.visibilityState === 'hidden') pause('hidden');
    run();
  }

  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  // For tests and the curious.
  window.quillfern = {
    // The frame on the canvas: its number (frames since power-on), size, virtual time and
    // RGBA pixels (base64).
    frame() {
      const f = st.shown;
      if (!f) return null;
      return { number: f.number, width: f.width, height: f.height, timeUs: f.timeUs, rgba: base64(f.px) };
    },
    // Timing and sound state.
    stats() {
      const s = st.skewMs;
      return {
        loadToFirstFrameMs: st.firstFrameMs, rtc: st.rtc, virtualSeconds: st.nowUs / 1e6, wallMs: performance.now(),
        busyMs: st.busyMs, framesDrawn: st.frames, newFrames: st.newFrames, animationFrames: st.animationFrames,
        running: st.running, ended: st.ended, atPrompt: st.atPrompt, status: st.status, phase: st.phase,
        runs: st.runs, paused: st.pauses.size > 0,
        audioState: audio.ctx ? audio.ctx.state : 'none', audioContextRate: audio.ctx ? audio.ctx.sampleRate : 0,
        audioBufferRate: audio.bufferRate, coreRate, soundDelay: core ? core._qf_sound_delay() : 0,
        audioPacing: audio.pacing, audioTime: audio.ctx ? audio.ctx.currentTime : 0,
        queuedSeconds: audio.ctx ? audio.nextTime - audio.ctx.currentTime : 0, underruns: audio.underruns,
        handedFirst: audio.handedFirst, handed: audio.handed, recorded: audio.recorded,
        soundRecord: audio.record !== null, skewMeanMs: s.n ? s.sum / s.n : 0, skewMaxMs: s.max,
      };
    },
    // The key bytes the machine took, one "time_ps byte" line each.
    keyLog() { return core ? core.UTF8ToString(core._qf_key_log()) : ''; },
    // Handed-over sound from stream index `from`, n samples, as float32 (base64); only
    // with window.QUILLFERN_RECORD_SOUND = true before the page loads.
    audio(from, n) {
      const start = from - audio.handedFirst;
      if (!audio.record || audio.handedFirst < 0 || start < 0 || start + n > audio.recorded) return null;
      const part = audio.record.slice(start, start + n);
      return base64(new Uint8Array(part.buffer));
    },
    console() { return consoleText.textContent; },
    // Holds the machine and the sound (true) or lets them go on (false).
    hold(on) { if (on) pause('hold'); else unpause('hold'); },
  };

  boot().catch((e) => {
    fail(`The page could not start (${e.message}): reload it, and if that does not help, build it again with make web.`);
    console.error(e);
  });
})();
