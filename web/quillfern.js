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
// racing. A hidden page, the Pause key or button, and animation frames that stop coming
// for STALL_MS while the page is visible (a window in front, an iframe scrolled away)
// pause the machine and the audio context together; they resume together.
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
// A value the page cannot use is named in a sentence, and the show asks as it would.
//
// Faults: a data file that the server lacks, or answers with a web page (by its type or
// its first bytes), is named beside the picture and left out of the machine's DOS
// directory, so the show runs as it does on DOS without it.
//
// The page's own controls (#controls: pause, sound, volume, the picture saved at 640x480,
// full screen, the project's description) never send a key to the show; the sound's
// switch and volume are remembered in localStorage, as is the notice of flashing lights
// once it has been dismissed.
'use strict';

(() => {
  const LEAD = 0.06;          // seconds of sound queued ahead of the audio clock
  const MAX_STEP = 0.1;       // at most this much virtual time per animation frame
  const MAX_BEHIND = 0.25;    // wall pacing: a larger backlog is dropped
  const VGA_FRAME = 1 / 70.086; // wall pacing: at least this much per animation frame
  const MAX_QUEUED_FRAMES = 16;
  const TYPE_GAP_US = 200000; // between the keys the page types for the address's answers
  const RECORD_LIMIT = 1 << 23; // samples of handed-over sound kept for a test (168 s)
  const FILES = ['quillf.000', 'quillf.001', 'quillf.002', 'quillf.003', 'quillf.004'];
  const TEXTS = ['scroll.txt', 'dialogue.txt']; // a folder's own texts, when it has them
  const ESC = 0x01, ENTER = 0x1C, BACKSPACE = 0x0E, SPACE = 0x39;
  const SOUND_RATE = 48000;   // the module's sound (HOST_AUDIO_RATE in src/host/sound/audio_out.h)
  const STALL_MS = 200;       // no animation frame for this long on a visible page: a pause
  const FLASH_HIDE_MS = 12000; // the flashing notice goes by itself after this, unless motion is reduced
  const PICTURE_W = 640, PICTURE_H = 480; // a saved picture: 4:3, as the native F12 writes it
  const STORE = 'quillfern.'; // localStorage keys' prefix
  const FILE_ROLES = {
    'quillf.000': 'the tune', 'quillf.001': 'the scroller\'s picture', 'quillf.002': 'the scroll font',
    'quillf.003': 'the dialogue font', 'quillf.004': 'the dialogue\'s picture',
  };

  const canvas = document.getElementById('screen');
  const g2d = canvas.getContext('2d');
  const note = document.getElementById('note');
  const errorNote = document.getElementById('error');
  const touchRow = document.getElementById('touchkeys');
  const consoleText = document.getElementById('console');
  const faultList = document.getElementById('faults');
  const pauseButton = document.getElementById('pause');
  const soundButton = document.getElementById('sound');
  const volumeInput = document.getElementById('volume');
  const fullButton = document.getElementById('fullscreen');
  const flashNote = document.getElementById('flash');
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
    typeAtUs: 0, skewMs: { n: 0, sum: 0, max: 0 }, stalls: 0, pictures: 0,
  };
  const audio = {
    ctx: null, gain: null, suspending: null, on: stored('sound', 'on') !== 'off', volume: storedVolume(), bufferRate: 0, nextTime: 0, pacing: false, underruns: 0,
    handedFirst: -1, handed: 0, record: window.QUILLFERN_RECORD_SOUND === true ? new Float32Array(0) : null,
    recorded: 0,
  };

  function setNote(text) { note.textContent = text || ''; }

  // What the page remembers (nothing when the browser keeps no storage).
  function stored(key, fallback) {
    try {
      const v = localStorage.getItem(STORE + key);
      return v === null ? fallback : v;
    } catch (e) { return fallback; }
  }
  function store(key, value) {
    try { localStorage.setItem(STORE + key, value); } catch (e) { /* not remembered */ }
  }
  function storedVolume() {
    const v = Number(stored('volume', '100'));
    return Number.isFinite(v) && v >= 0 && v <= 100 ? v : 100;
  }

  // A sentence beside the picture about something the page could not use.
  function fault(text) {
    const p = document.createElement('p');
    p.textContent = text;
    faultList.appendChild(p);
  }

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
      audio.gain = audio.ctx.createGain();
      audio.gain.connect(audio.ctx.destination);
      applyVolume();
    }
    if (audio.ctx.state !== 'running' && st.pauses.size === 0) audio.ctx.resume().catch(() => {});
  }

  // The sound's switch and volume: a gain after the buffers, so the machine and its pacing
  // go on as they are. The slider's steps are squared, closer to how loudness is heard.
  function applyVolume() {
    soundButton.setAttribute('aria-pressed', String(audio.on));
    volumeInput.value = String(audio.volume);
    volumeInput.setAttribute('aria-valuetext', `${audio.volume} %`);
    if (audio.gain) audio.gain.gain.value = audio.on ? (audio.volume / 100) ** 2 : 0;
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
    src.connect(audio.gain);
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
    if (!st.shown || st.shown.width !== f.width) {
      document.body.classList.toggle('textmode', f.width === 720);
      stageScrolls();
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

  // A text page on a narrow upright screen scrolls sideways in the stage, which can then
  // take the focus, so that it scrolls by keys too.
  const narrowUpright = window.matchMedia ? matchMedia('(orientation: portrait) and (max-width: 719px)') : null;
  function stageScrolls() {
    const stage = document.getElementById('stage');
    if (narrowUpright && narrowUpright.matches && document.body.classList.contains('textmode')) {
      stage.tabIndex = 0;
      stage.setAttribute('role', 'region');
      stage.setAttribute('aria-label', 'The show\'s screen, scrolling sideways');
    } else {
      stage.removeAttribute('tabindex');
      stage.removeAttribute('role');
      stage.removeAttribute('aria-label');
    }
  }
  if (narrowUpright && narrowUpright.addEventListener) narrowUpright.addEventListener('change', stageScrolls);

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

  // The next animation frame. When none comes for STALL_MS on a visible page, the machine
  // and the sound pause until it does, rather than the sound running on without the machine.
  function animationFrame() {
    return new Promise((resolve) => {
      let stalled = false;
      const timer = setTimeout(() => {
        if (document.visibilityState === 'hidden') return; // paused as hidden already
        stalled = true;
        st.stalls++;
        pause('stalled');
      }, STALL_MS);
      requestAnimationFrame(() => {
        clearTimeout(timer);
        if (stalled) unpause('stalled').then(resolve); // once the sound runs again
        else resolve();
      });
    });
  }

  // Pausing: the machine waits in qfYield and the audio context is suspended, for as
  // long as any reason holds (a hidden page, the visitor's Pause, stalled frames, a test).
  function pause(reason) {
    if (st.pauses.has(reason)) return;
    st.pauses.add(reason);
    if (audio.ctx && audio.ctx.state === 'running') audio.suspending = audio.ctx.suspend().catch(() => {});
  }

  async function unpause(reason) {
    if (!st.pauses.delete(reason) || st.pauses.size > 0) return;
    // a pause shorter than the suspension itself: the context is suspended first, so that
    // it does not stay suspended after the machine has gone on
    const suspending = audio.suspending;
    if (suspending) {
      await suspending;
      if (audio.suspending === suspending) audio.suspending = null;
    }
    if (st.pauses.size > 0) return;
    if (audio.ctx && audio.ctx.state === 'suspended' && audio.pacing) {
      try { await audio.ctx.resume(); } catch (e) { /* the wall clock paces */ }
    }
    if (st.pauses.size > 0) { // paused again while the context resumed
      if (audio.ctx.state === 'running') audio.suspending = audio.ctx.suspend().catch(() => {});
      return;
    }
    // the sound queued before a pause that came late (stalled frames) may have run out:
    // it starts again after the pause rather than count as an underrun
    restartSchedule();
    rebaseWall();
    const waiters = st.resumeWaiters.splice(0);
    for (const w of waiters) w();
  }

  // After a pause the sound starts again a little ahead of the audio clock, whatever of
  // the queue ran out before the pause came (frames that stalled): not an underrun.
  function restartSchedule() {
    const ctx = audio.ctx;
    if (audio.pacing && ctx && ctx.state === 'running' && audio.nextTime < ctx.currentTime + 0.01) {
      audio.nextTime = ctx.currentTime + LEAD;
    }
  }

  // Before the machine hands over more sound: a context that a pause left suspended after
  // the pause ended (a suspension that landed late) runs again, or the wall clock paces.
  async function soundRunning() {
    const ctx = audio.ctx;
    if (!ctx || !audio.pacing || st.pauses.size > 0) return;
    const suspending = audio.suspending;
    if (suspending) {
      await suspending;
      if (audio.suspending === suspending) audio.suspending = null;
    }
    if (ctx.state === 'running' || st.pauses.size > 0) return;
    await Promise.race([ctx.resume().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 100))]);
    restartSchedule();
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
    await soundRunning();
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
    else if (code === ESC && st.phase === 'dialogue') setPhase('ending');
    else if ((code === charCode('y') || code === charCode('n')) && st.phase === 'slow') setPhase('scroller');
  }

  function release(id) {
    const code = sent.get(id);
    if (code === undefined) return;
    sent.delete(id);
    send(code, true);
  }

  // ---- the page's controls -------------------------------------------------------------

  const PAUSED_NOTE = 'Paused: the Pause key or the Pause button goes on.';

  function setUserPause(on) {
    if (on) pause('user');
    else unpause('user');
    pauseButton.setAttribute('aria-pressed', String(on));
    if (on) setNote(PAUSED_NOTE);
    else if (note.textContent === PAUSED_NOTE) setNote('');
  }

  // Full screen where the browser has it; else (Safari on an iPhone) the picture and the
  // keys fill the window.
  const canFullscreen = !!(document.documentElement.requestFullscreen && document.fullscreenEnabled !== false);
  let filling = false;

  function fullscreenShown() {
    const on = !!document.fullscreenElement || filling;
    fullButton.textContent = on ? 'Exit full screen' : 'Full screen';
    fullButton.setAttribute('aria-pressed', String(on));
    document.body.classList.toggle('filled', on);
    document.body.classList.toggle('fallback', filling);
  }

  function toggleFullscreen() {
    if (!canFullscreen) filling = !filling;
    else if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else document.documentElement.requestFullscreen().catch(() => {});
    fullscreenShown();
  }

  // The frame on the canvas at 640x480, each pixel the one under it as the native
  // screenshot scales (column x * width / 640, row y * height / 480), as a PNG download.
  function savePicture() {
    const f = st.shown;
    if (!f) return;
    const out = new ImageData(PICTURE_W, PICTURE_H);
    const d = new Uint32Array(out.data.buffer), src = new Uint32Array(f.px.buffer, f.px.byteOffset, f.width * f.height);
    for (let y = 0; y < PICTURE_H; y++) {
      const row = Math.floor((y * f.height) / PICTURE_H) * f.width;
      for (let x = 0; x < PICTURE_W; x++) d[y * PICTURE_W + x] = src[row + Math.floor((x * f.width) / PICTURE_W)];
    }
    const c = document.createElement('canvas');
    c.width = PICTURE_W;
    c.height = PICTURE_H;
    c.getContext('2d').putImageData(out, 0, 0);
    const n = st.pictures++;
    c.toBlob((blob) => {
      if (!blob) return;
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = `quillfern-${stamp()}-${n}.png`;
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    }, 'image/png');
  }

  // The local date and time for a file name: YYYYMMDD-HHMMSS.
  function stamp() {
    const d = new Date(), p = (v) => String(v).padStart(2, '0');
    return `${d.getFullYear()}${p(d.getMonth() + 1)}${p(d.getDate())}-${p(d.getHours())}${p(d.getMinutes())}${p(d.getSeconds())}`;
  }

  // The notice of flashing lights: until the first key or tap (remembered from then on),
  // or a while; with reduced motion asked for, until dismissed.
  function showFlashNotice() {
    if (stored('flash-notice', '') === 'seen') return;
    flashNote.hidden = false;
    const reduced = window.matchMedia && matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (!reduced) setTimeout(() => { flashNote.hidden = true; }, FLASH_HIDE_MS);
  }

  function dismissFlashNotice() {
    if (flashNote.hidden) return;
    flashNote.hidden = true;
    store('flash-notice', 'seen');
  }

  pauseButton.addEventListener('click', () => setUserPause(!st.pauses.has('user')));
  soundButton.addEventListener('click', () => {
    audio.on = !audio.on;
    store('sound', audio.on ? 'on' : 'off');
    applyVolume();
  });
  volumeInput.addEventListener('input', () => {
    audio.volume = Number(volumeInput.value);
    if (audio.volume > 0 && !audio.on) audio.on = true; // a slider moved up means sound
    store('volume', String(audio.volume));
    store('sound', audio.on ? 'on' : 'off');
    applyVolume();
  });
  document.getElementById('save').addEventListener('click', savePicture);
  document.getElementById('flash-ok').addEventListener('click', dismissFlashNotice);
  document.addEventListener('fullscreenchange', fullscreenShown);
  applyVolume();
  fullscreenShown();

  function onKey(e, down) {
    if (down && e.code === 'Enter' && e.altKey) {
      e.preventDefault();
      toggleFullscreen();
      return;
    }
    if (e.code === 'Pause') {
      e.preventDefault();
      if (down && !e.repeat) setUserPause(!st.pauses.has('user'));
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
    dismissFlashNotice();
    startAudio();
    press(e.code, code);
  }

  window.addEventListener('keydown', (e) => onKey(e, true));
  window.addEventListener('keyup', (e) => onKey(e, false));
  window.addEventListener('blur', () => { // let go of every key held
    for (const id of [...sent.keys()]) release(id);
  });
  window.addEventListener('pointerdown', (e) => {
    dismissFlashNotice();
    startAudio();
    if (e.pointerType === 'touch' || e.pointerType === 'pen') showTouchKeys(true);
  });
  canvas.addEventListener('click', () => {
    if (st.atPrompt) restartFromPrompt();
    else if (st.ended) restart();
  });
  fullButton.addEventListener('click', toggleFullscreen);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') pause('hidden');
    else unpause('hidden');
  });

  // ---- on-screen keys ------------------------------------------------------------------

  // The keys of each moment; none while the show wipes its picture and says goodbye, and
  // none at the last screen (a tap on the picture runs the show again).
  const HEX = ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'];
  const MOMENT_KEYS = {
    menu: ['1', '2', '3', '4', 'ESC'], port: ['1', '2', '3', '4', '5', 'ESC'],
    portentry: [...HEX, 'BACKSPACE', 'ENTER'], slow: ['Y', 'N', 'ESC'],
    scroller: ['ESC'], dialogue: ['+', '−', 'ESC'],
  };
  const PORT_LABELS = { '1': 'LPT1', '2': 'LPT2', '3': 'LPT3', '4': 'LPT4', '5': 'another port' };
  const KEY_FACES = { BACKSPACE: ['⌫', 'Backspace'], ENTER: ['Enter', 'Enter'] };
  const keysParam = (params.get('keys') || '').toLowerCase();
  let touchWanted = keysParam === 'on' ||
    (keysParam !== 'off' && window.matchMedia && matchMedia('(hover: none) and (pointer: coarse)').matches);
  document.body.classList.toggle('touch', touchWanted);

  function touchCode(label) {
    if (label === 'ESC') return ESC;
    if (label === 'BACKSPACE') return BACKSPACE;
    if (label === 'ENTER') return ENTER;
    return charCode(label === '−' ? '-' : label);
  }

  function renderTouchKeys() {
    // a key whose button goes away would get no pointerup: it is let go now
    for (const id of [...sent.keys()]) if (id.startsWith('touch:')) release(id);
    const labels = touchWanted ? MOMENT_KEYS[st.phase] || [] : [];
    touchRow.textContent = '';
    touchRow.hidden = labels.length === 0;
    document.body.classList.toggle('touch', touchWanted);
    for (const label of labels) {
      const b = document.createElement('button');
      b.type = 'button';
      const face = KEY_FACES[label];
      b.textContent = face ? face[0] : label;
      b.dataset.key = label;
      if (face && face[1] !== face[0]) b.setAttribute('aria-label', face[1]);
      if (st.phase === 'port' && PORT_LABELS[label]) b.setAttribute('aria-label', `${label}: ${PORT_LABELS[label]}`);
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
  const PORT_VALUE = /^(?:lpt[1-4]|[0-9a-f]{1,4})$/;

  // The address's values the page knows, each with the values it takes.
  const ADDRESS_VALUES = [
    ['sound', (v) => Object.hasOwn(SOUND_ANSWERS, v), 'speaker, converter, blaster or none'],
    ['port', (v) => PORT_VALUE.test(v), 'lpt1 to lpt4, or a port in hex of one to four digits such as 378'],
    ['slow', (v) => v === 'y' || v === 'n', 'y or n'],
    ['keys', (v) => v === 'on' || v === 'off', 'on or off'],
  ];

  // One sentence for each value the page cannot use; the show then asks as it would.
  function checkAddress() {
    for (const [name, ok, allowed] of ADDRESS_VALUES) {
      if (!params.has(name)) continue;
      const v = params.get(name);
      if (ok(v.toLowerCase())) continue;
      const shown = v.length > 24 ? `${v.slice(0, 24)}…` : v;
      fault(`The address's ${name}=${shown} is not one of ${allowed}: the show asks instead.`);
    }
  }

  function answersFor(question) {
    if (question === 'menu') {
      const v = (params.get('sound') || '').toLowerCase();
      return Object.hasOwn(SOUND_ANSWERS, v) ? [SOUND_ANSWERS[v]] : [];
    }
    if (question === 'port') {
      const p = (params.get('port') || '').toLowerCase();
      if (!PORT_VALUE.test(p)) return [];
      const lpt = /^lpt([1-4])$/.exec(p);
      return lpt ? [lpt[1]] : ['5', ...p, 'enter'];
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

  // Whether bytes begin as a web page does (after white space and a byte-order mark).
  function looksLikePage(bytes) {
    let i = 0;
    if (bytes[0] === 0xEF && bytes[1] === 0xBB && bytes[2] === 0xBF) i = 3;
    while (i < bytes.length && (bytes[i] === 0x20 || (bytes[i] >= 0x09 && bytes[i] <= 0x0D))) i++;
    const start = String.fromCharCode(...bytes.subarray(i, i + 9)).toLowerCase();
    return start.startsWith('<!doctype') || start.startsWith('<html');
  }

  // A data file, or why the page has none: 'missing' (not on the server, or no answer) or
  // 'page' (a web page in its place).
  async function fetchData(name) {
    if (EMBEDDED) {
      const bytes = embedded(name);
      return bytes ? { bytes } : { why: 'missing' };
    }
    let r;
    try {
      r = await fetch(name);
    } catch (e) {
      return { why: 'missing' };
    }
    if (!r.ok) return { why: 'missing' };
    if (/^\s*text\/html/i.test(r.headers.get('content-type') || '')) return { why: 'page' };
    let bytes;
    try {
      bytes = new Uint8Array(await r.arrayBuffer());
    } catch (e) {
      return { why: 'missing' };
    }
    return looksLikePage(bytes) ? { why: 'page' } : { bytes };
  }

  async function boot() {
    if (location.protocol === 'file:' && !EMBEDDED) {
      fail('This page has to come from a web server, not from a file: run "make serve" and open http://127.0.0.1:8000/.');
      return;
    }
    checkAddress();
    showFlashNotice();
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
      const { bytes, why } = data[i];
      if (!bytes) {
        fault(why === 'page'
          ? `${name} (${FILE_ROLES[name]}) comes from the server as a web page, not as the file: the show runs as DOS would without it.`
          : `${name} (${FILE_ROLES[name]}) is missing on the server: the show runs as DOS would without it.`);
        return;
      }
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
      const { bytes } = textData[i];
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
        runs: st.runs, paused: st.pauses.size > 0, stalls: st.stalls,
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
