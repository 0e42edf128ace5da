// Stand-in players for a render's seeks, driven by the page's fake clock: a
// player that takes its time (seconds or minutes of page time for a seek, a
// picture presented long after), lands on another picture first, has no
// picture to give for a while, stands in a seek that never ends, or breaks.
// Each picture is a number (its time over the picture length), so what a
// render puts into the texture is read exactly. Runs in the page
// (`session.evaluate(installRenderPlayers)`) served with
// RENDER_PLAYER_HOOKS; then `window.__stand`:
//
// - `record(kind, players)`: makes `media` a video background played by
//   stand-ins: kind "url" (from its object URL: the render seeks a copy,
//   made by `makeVideo`) or "fed" (through a MediaSource: the render seeks
//   the live element). `players` are the options of the live element and of
//   every player made after it (copies, players built again), in turn; the
//   last one is used again. Options: `frame` (s, 0.04), `duration` (s, 2),
//   `seekMs` (page ms a seek takes; a list goes by seek, the last used
//   again; -1 never ends), `presentMs` (page ms from a seek's end to its
//   picture presented), `emptyMs` (page ms from a seek's end during which
//   the player has no picture to give), `wrongSeeks` (how many seeks first
//   land on the picture before the one sought and stand there), `onWay`
//   (each seek presents the picture before first), `breakAtSeek` (the seek,
//   counted from 1, at which the player breaks instead; 0 never),
//   `heldAfterMs` (page ms after it is made before it holds its whole
//   length, holding more all the while: a feed that brings it), `loadMs`
//   (page ms of fetching before its first data).
// - `texture`: the picture the texture holds; `uploads`: every picture that
//   went into it, in order; `players`: every stand-in made, each with
//   `seeks` ([page ms, time]) and `presented` (picture numbers).
// - `render(times)`: renders media times as the renderer does; resolves
//   with the texture's picture after each, and `window.__stand.done` is set.
"use strict";

function installRenderPlayers() {
  const stand = { texture: null, uploads: [], players: [], queue: [], done: null };
  window.__stand = stand;

  class StandInPlayer extends EventTarget {
    constructor(options) {
      super();
      this.options = Object.assign({ frame: 0.04, duration: 2, seekMs: 0, presentMs: 0, emptyMs: 0, wrongSeeks: 0, onWay: false, breakAtSeek: 0, heldAfterMs: 0, loadMs: 0 }, options);
      this.__standIn = true;
      this.made = performance.now();
      this.time = 0;
      this.picture = 0;
      this.emptyUntil = 0;
      this.seeking = false;
      this.paused = true;
      this.error = null;
      this.readyState = this.options.loadMs > 0 ? 0 : 4;
      this.networkState = this.options.loadMs > 0 ? 2 : 1;
      this.generation = 0;
      this.callbacks = [];
      this.seeks = [];
      this.presented = [];
      this.rendered = 0;
      this.src = "stand-in";
      if (this.options.loadMs > 0) {
        // It fetches the file meanwhile, as an engine says.
        const fetching = setInterval(() => this.fire("progress"), 350);
        setTimeout(() => {
          clearInterval(fetching);
          this.readyState = 4;
          this.networkState = 1;
          this.fire("loadedmetadata");
          this.fire("loadeddata");
        }, this.options.loadMs);
      }
    }

    get duration() { return this.readyState >= 1 ? this.options.duration : NaN; }
    get videoWidth() { return this.readyState >= 1 ? 16 : 0; }
    get videoHeight() { return this.readyState >= 1 ? 16 : 0; }
    get currentTime() { return this.time; }
    set currentTime(time) { this.seek(time); }
    // What it holds grows from nothing to its whole length in heldAfterMs.
    get buffered() {
      const o = this.options;
      const part = o.heldAfterMs > 0 ? Math.min(1, (performance.now() - this.made) / o.heldAfterMs) : 1;
      const end = o.duration * part;
      return { length: this.readyState >= 1 && end > 0 ? 1 : 0, start: function () { return 0; }, end: function () { return end; } };
    }

    fire(name) {
      queueMicrotask(() => this.dispatchEvent(new Event(name)));
    }

    number(time) {
      return Math.floor(time / this.options.frame + 1e-6);
    }

    present(number) {
      this.rendered++;
      this.presented.push(number);
      const callbacks = this.callbacks;
      this.callbacks = [];
      for (const callback of callbacks) callback(performance.now(), { mediaTime: number * this.options.frame });
    }

    seek(time) {
      const generation = ++this.generation;
      const o = this.options;
      this.time = time;
      this.seeking = true;
      this.seeks.push([performance.now(), time]);
      this.fire("seeking");
      const n = this.seeks.length;
      const ms = Array.isArray(o.seekMs) ? o.seekMs[Math.min(n, o.seekMs.length) - 1] : o.seekMs;
      if (o.breakAtSeek === n) {
        setTimeout(() => {
          if (generation !== this.generation) return;
          this.error = { code: 3, message: "stand-in broke" };
          this.fire("error");
        }, Math.max(0, ms));
        return;
      }
      if (ms < 0) return;
      const sought = this.number(time);
      const lands = n <= o.wrongSeeks ? sought - 1 : sought;
      const ended = () => {
        if (generation !== this.generation) return;
        this.seeking = false;
        this.picture = lands;
        this.emptyUntil = performance.now() + o.emptyMs;
        this.fire("seeked");
        this.fire("timeupdate");
        const presented = () => { if (generation === this.generation) this.present(lands); };
        if (o.presentMs > 0) setTimeout(presented, o.presentMs);
        else presented();
      };
      if (o.onWay) setTimeout(() => { if (generation === this.generation) this.present(sought - 1); }, Math.max(0, ms) / 2);
      if (ms > 0) setTimeout(ended, ms);
      else queueMicrotask(ended);
    }

    // The picture it gives to an upload now: none while it seeks, has no
    // data, or its decoder has just been flushed.
    shown() {
      if (this.seeking || this.readyState < 2 || this.error || performance.now() < this.emptyUntil) return null;
      return this.picture;
    }

    requestVideoFrameCallback(callback) { this.callbacks.push(callback); return this.callbacks.length; }
    getVideoPlaybackQuality() { return { totalVideoFrames: this.rendered, droppedVideoFrames: 0 }; }
    pause() { this.paused = true; }
    play() { this.paused = false; return Promise.resolve(); }
    load() { this.generation++; this.readyState = 0; }
    removeAttribute() { this.src = ""; }
    hasAttribute() { return Boolean(this.src); }
    setAttribute() {}
  }

  const next = function () {
    const options = stand.queue.length > 1 ? stand.queue.shift() : stand.queue[0];
    const player = new StandInPlayer(options);
    stand.players.push(player);
    return player;
  };

  stand.upload = function (source) {
    const picture = source.shown();
    if (picture === null) return false;
    stand.texture = picture;
    stand.uploads.push(picture);
    return true;
  };
  stand.make = function () { return next(); };
  rebuildVideo = function (m) {
    const old = m.el;
    m.el = next();
    releaseVideo(old);
  };

  stand.record = function (kind, players) {
    clearMedia();
    stand.queue = players.slice();
    stand.players = [];
    stand.uploads = [];
    stand.texture = null;
    const el = next();
    const duration = el.options.duration;
    const m = {
      kind: "video", el: el, url: "stand-in", upT: 0, frameCallbacks: true, sourceBuffers: kind === "fed", start: 0, end: kind === "fed" ? duration : Infinity,
      turns: 0, hidden: false, line: kind === "fed" ? { length: duration, lead: 0, restart: null, aim: undefined, from: undefined } : null,
      clock: pacedClock(), pictures: 0, rebuilds: 0, rebuilt: 0
    };
    media = m;
    return m;
  };

  stand.render = async function (times) {
    stand.done = null;
    rendering = true;
    const out = [];
    try {
      mediaPause();
      await mediaPrepareRender();
      for (const time of times) {
        await mediaSeek(time);
        out.push(stand.texture);
      }
      stand.done = { pictures: out, fault: mediaRenderFault(), at: performance.now() };
    } catch (error) {
      stand.done = { error: String(error && error.stack || error) };
    } finally {
      mediaEndRender();
      rendering = false;
    }
    return stand.done;
  };
}

// Page code placed inside the page's start-up block (see the `transform`
// of openPage), where the page's own function declarations can be
// replaced: a stand-in's picture goes into the texture through
// `window.__stand.upload`, and a copy of a video is made by
// `window.__stand.make`, once installRenderPlayers has run.
const RENDER_PLAYER_HOOKS = [
  "makeVideo = (function (made) { return function () { return window.__stand ? window.__stand.make.apply(null, arguments) : made.apply(null, arguments); }; })(makeVideo);",
  "uploadVideoFrame = (function (real) { return function (source) {",
  "  return source && source.__standIn ? window.__stand.upload.apply(null, arguments) : real.apply(null, arguments); }; })(uploadVideoFrame);"
].join("\n");

// The page with the hooks placed before its last area.
function withRenderPlayerHooks(page) {
  const marker = "// ---- script/finish.js ----";
  if (!page.includes(marker)) throw new Error("the page has no finish marker");
  return page.replace(marker, RENDER_PLAYER_HOOKS + "\n" + marker);
}

module.exports = { installRenderPlayers, RENDER_PLAYER_HOOKS, withRenderPlayerHooks };
