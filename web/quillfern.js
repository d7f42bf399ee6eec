// The page of the web front end: loads the module and the five data files, runs the show
// (src/host/web/web_main.cpp) paced by animation frames and the audio clock, draws its
// frames into the canvas, hands its sound to Web Audio and its keys to the machine.
//
// Pacing: the machine stops at a target in virtual time and waits for the next animation
// frame. While sound plays the target keeps LEAD seconds of sound queued ahead of the
// audio clock, so the machine follows the sound card; before the first click or key
// (browsers start no sound before one) and whenever the sound is suspended, the target
// follows the wall clock, and a machine that fell more than a quarter second behind
// drops the backlog instead of racing.
//
// Sound: the machine's stream (49715.9 Hz), filtered in the module, is handed to Web
// Audio at its own rate: the AudioContext is opened at that rate when the browser allows
// it (Chromium does), so the buffers play unchanged and the browser's output stage
// resamples to the device's rate; otherwise each buffer is marked with the core's rate
// and the browser resamples it.
'use strict';

(() => {
  const LEAD = 0.06;          // seconds of sound queued ahead of the audio clock
  const MAX_STEP = 0.1;       // at most this much virtual time per animation frame
  const MAX_BEHIND = 0.25;    // wall pacing: a larger backlog is dropped
  const RECORD_LIMIT = 1 << 22; // samples of handed-over sound kept for inspection (84 s)
  const FILES = ['quillf.000', 'quillf.001', 'quillf.002', 'quillf.003', 'quillf.004'];

  // Set-1 make codes of the keys that type no character, by position (E0xx: extended);
  // the same table as the window front end.
  const SPECIAL = {
    Escape: 0x01, Backspace: 0x0E, Tab: 0x0F, Enter: 0x1C, ControlLeft: 0x1D, ShiftLeft: 0x2A,
    ShiftRight: 0x36, AltLeft: 0x38, Space: 0x39, CapsLock: 0x3A, NumLock: 0x45, ScrollLock: 0x46,
    NumpadMultiply: 0x37, NumpadSubtract: 0x4A, NumpadAdd: 0x4E, Numpad7: 0x47, Numpad8: 0x48,
    Numpad9: 0x49, Numpad4: 0x4B, Numpad5: 0x4C, Numpad6: 0x4D, Numpad1: 0x4F, Numpad2: 0x50,
    Numpad3: 0x51, Numpad0: 0x52, NumpadDecimal: 0x53, NumpadEnter: 0xE01C, NumpadDivide: 0xE035,
    ControlRight: 0xE01D, AltRight: 0xE038, ArrowUp: 0xE048, ArrowDown: 0xE050, ArrowLeft: 0xE04B,
    ArrowRight: 0xE04D, Home: 0xE047, End: 0xE04F, PageUp: 0xE049, PageDown: 0xE051, Insert: 0xE052,
    Delete: 0xE053, F1: 0x3B, F2: 0x3C, F3: 0x3D, F4: 0x3E, F5: 0x3F, F6: 0x40, F7: 0x41, F8: 0x42,
    F9: 0x43, F10: 0x44,
  };

  const canvas = document.getElementById('screen');
  const g2d = canvas.getContext('2d');
  const note = document.getElementById('note');
  const consoleText = document.getElementById('console');

  let core = null;
  let coreRate = 0;
  const keys = [];            // bytes for the keyboard, taken by the machine when it resumes
  const sent = new Map();     // KeyboardEvent.code -> make code sent for a key held down
  const st = {
    loadStart: performance.now(), firstFrameMs: null, running: false, ended: false, status: null,
    nowUs: 0, frame: null, frames: 0, busyMs: 0, resumedAt: 0, yields: 0,
    wallBaseV: 0, wallBaseT: 0, wallPaced: true,
  };
  const audio = {
    ctx: null, bufferRate: 0, nextTime: 0, pacing: false, underruns: 0,
    handedFirst: -1, handed: 0, record: new Float32Array(0), recorded: 0,
  };

  function setNote(text) {
    note.textContent = '';
    if (text) {
      const span = document.createElement('span');
      span.textContent = text;
      note.appendChild(span);
    }
  }

  // ---- sound ---------------------------------------------------------------------------

  function openAudio() {
    const AC = window.AudioContext || window.webkitAudioContext;
    if (!AC) return null;
    for (const rate of [coreRate, Math.round(coreRate)]) {
      try {
        return new AC({ sampleRate: rate, latencyHint: 'interactive' });
      } catch (e) { /* try the next rate */ }
    }
    try { return new AC({ latencyHint: 'interactive' }); } catch (e) { return null; }
  }

  // Called on every click and key: browsers let sound start only after one.
  function startAudio() {
    if (!core) return;
    if (!audio.ctx) {
      audio.ctx = openAudio();
      if (!audio.ctx) return;
      // buffers at the context's rate when it is the core's (within a hertz): no resampling
      // per buffer; else at the core's rate, resampled by the browser
      audio.bufferRate = Math.abs(audio.ctx.sampleRate - coreRate) < 1 ? audio.ctx.sampleRate : coreRate;
    }
    if (audio.ctx.state !== 'running') audio.ctx.resume().catch(() => {});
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
    if (first === audio.handedFirst + audio.handed) record(sound);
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

  function present(px, width, height, number) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    g2d.putImageData(new ImageData(new Uint8ClampedArray(px.buffer), width, height), 0, 0);
    st.frame = { px, width, height, number, timeUs: st.nowUs };
    st.frames++;
    if (st.firstFrameMs === null) st.firstFrameMs = performance.now() - st.loadStart;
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
    }
    return Math.min(target, now + MAX_STEP) * 1e6;
  }

  const animationFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

  async function qfYield(nowUs, px, width, height, frame, sound, first) {
    const t = performance.now();
    if (st.yields++ > 0) st.busyMs += t - st.resumedAt;
    st.nowUs = nowUs;
    if (px) present(px, width, height, frame);
    handAudio(sound, first);
    await animationFrame();
    if (st.stopRequested) return -1;
    const target = nextTarget();
    st.resumedAt = performance.now();
    return target;
  }

  // ---- keys ----------------------------------------------------------------------------

  function makeCodeFor(e) {
    if (SPECIAL[e.code]) return SPECIAL[e.code];
    let ch = e.key && e.key.length === 1 ? e.key : null;
    if (ch === null || ch.charCodeAt(0) >= 0x7F) { // no ASCII character: by position
      const m = /^(?:Key|Digit)(.)$/.exec(e.code);
      ch = m ? m[1].toLowerCase() : null;
    }
    if (ch === null) return 0;
    return core._qf_key_for_char(ch.charCodeAt(0)) & 0xFF;
  }

  function send(code, brk) {
    if (code & 0xFF00) keys.push(0xE0);
    keys.push((code & 0x7F) | (brk ? 0x80 : 0));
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
    startAudio();
    if (st.ended) {
      if (down) restart();
      return;
    }
    if (down) {
      const code = (e.repeat && sent.get(e.code)) || makeCodeFor(e);
      if (!code) return;
      sent.set(e.code, code);
      send(code, false); // a held key repeats its make code
    } else {
      const code = sent.get(e.code);
      if (!code) return;
      sent.delete(e.code);
      send(code, true);
    }
    if (!e.ctrlKey && !e.metaKey) e.preventDefault();
  }

  window.addEventListener('keydown', (e) => onKey(e, true));
  window.addEventListener('keyup', (e) => onKey(e, false));
  window.addEventListener('blur', () => { // let go of every key held
    for (const code of sent.values()) send(code, true);
    sent.clear();
  });
  window.addEventListener('pointerdown', () => {
    startAudio();
    if (st.ended) restart();
  });
  document.getElementById('fullscreen').addEventListener('click', (e) => {
    e.stopPropagation();
    toggleFullscreen();
  });

  // ---- running -------------------------------------------------------------------------

  function localTime() {
    const d = new Date();
    return [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()];
  }

  async function run() {
    st.running = true;
    st.ended = false;
    st.status = null;
    st.nowUs = 0;
    st.yields = 0;
    st.busyMs = 0;
    audio.pacing = false;
    audio.handedFirst = -1;
    audio.handed = 0;
    audio.recorded = 0;
    keys.length = 0;
    consoleText.textContent = '';
    rebaseWall();
    st.rtc = localTime();
    core._qf_set_rtc(...st.rtc);
    const status = await core.ccall('qf_start', 'number', [], [], { async: true });
    st.running = false;
    st.ended = true;
    st.status = status;
    const reason = core.UTF8ToString(core._qf_result_reason());
    setNote(reason ? `The machine stopped: ${reason}. Press a key to run the show again.`
                   : 'The show is over. Press a key or click to run it again.');
  }

  function restart() {
    if (st.running) return;
    setNote('');
    run();
  }

  async function boot() {
    const fetched = Promise.all(FILES.map(async (name) => {
      const r = await fetch(name);
      if (!r.ok) throw new Error(`${name}: ${r.status} ${r.statusText}`);
      return new Uint8Array(await r.arrayBuffer());
    }));
    core = await QuillfernCore({
      qfYield,
      qfNextKey: () => (keys.length ? keys.shift() : -1),
      qfConsole: (text) => { consoleText.textContent += text; },
    });
    coreRate = core._qf_audio_rate();
    const data = await fetched;
    FILES.forEach((name, i) => {
      const bytes = data[i];
      const p = core._qf_alloc(bytes.length || 1);
      core.HEAPU8.set(bytes, p);
      const n = core._qf_alloc(name.length + 1);
      core.stringToUTF8(name, n, name.length + 1);
      core._qf_add_file(n, p, bytes.length);
      core._qf_free(n);
      core._qf_free(p);
    });
    const HINT = 'Click or press a key for sound';
    setNote(HINT);
    const hide = () => {
      if (!(audio.ctx && audio.ctx.state === 'running')) setTimeout(hide, 200);
      else if (note.textContent === HINT) setNote('');
    };
    hide();
    run();
  }

  function base64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  // For tests and the curious.
  window.quillfern = {
    // The frame last drawn: its number (frames since power-on), size and RGBA pixels (base64).
    frame() {
      const f = st.frame;
      if (!f) return null;
      return { number: f.number, width: f.width, height: f.height, timeUs: f.timeUs, rgba: base64(f.px) };
    },
    // Timing and sound state.
    stats() {
      return {
        loadToFirstFrameMs: st.firstFrameMs, rtc: st.rtc, virtualSeconds: st.nowUs / 1e6, wallMs: performance.now(),
        busyMs: st.busyMs, framesDrawn: st.frames, running: st.running, ended: st.ended, status: st.status,
        audioState: audio.ctx ? audio.ctx.state : 'none', audioContextRate: audio.ctx ? audio.ctx.sampleRate : 0,
        audioBufferRate: audio.bufferRate, coreRate, soundDelay: core ? core._qf_sound_delay() : 0,
        audioPacing: audio.pacing, audioTime: audio.ctx ? audio.ctx.currentTime : 0,
        queuedSeconds: audio.ctx ? audio.nextTime - audio.ctx.currentTime : 0, underruns: audio.underruns,
        handedFirst: audio.handedFirst, handed: audio.handed, recorded: audio.recorded,
      };
    },
    // The key bytes the machine took, one "time_ps byte" line each.
    keyLog() { return core ? core.UTF8ToString(core._qf_key_log()) : ''; },
    // Handed-over sound from stream index `from`, n samples, as float32 (base64).
    audio(from, n) {
      const start = from - audio.handedFirst;
      if (audio.handedFirst < 0 || start < 0 || start + n > audio.recorded) return null;
      const part = audio.record.slice(start, start + n);
      return base64(new Uint8Array(part.buffer));
    },
    console() { return consoleText.textContent; },
  };

  boot().catch((e) => {
    setNote(`Cannot start: ${e.message}`);
    console.error(e);
  });
})();
