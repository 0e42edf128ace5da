// Moving backgrounds (videos and their render clock; GIFs are in
// media-gif.test.js), the export lock, the scene gallery and drag and drop.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch } = require("./support/harness");
const {
  LOADED, PNG_1X1, LINUX_WEB_VIEW, CANNOT_PLAY, gifBytes, makeClips, putFile, openMediaPage, restoredPage: openRestored, waitFor, uploadsEnded,
  status, mediaCommands, withoutSeq, chooseFile, countVideoUploads, pageTimePasses
} = require("./support/media");
const { readWebm, writeWebm } = require("./support/webm");

// How long a chosen video's picture may stand still, on the page's own
// pace, while the web view holds what comes next (video.js).
const VIDEO_STILL_MS = 10000;
// A picture that stands still is started again after 3 s and 6 s more, and
// refused once it stood still VIDEO_STILL_MS after that.
const STILL_REFUSED_MS = 3000 + 6000 + VIDEO_STILL_MS;


let browser;
let clips;
before(async function () {
  browser = await launch();
  clips = makeClips(["webm", "audioOnly", "webmSound", "mpeg4"]);
});
after(async function () { await browser.close(); });

function open(options) {
  return openMediaPage(browser, options);
}

function restoredPage(options) {
  return openRestored(browser, options);
}

describe("video backgrounds", function () {
  it("plays a chosen video from an object URL, uploads its frames, stores it and saves the emptied scene", async function () {
    const session = await restoredPage();
    await session.evaluate(function () { document.getElementById("sceneBg").value = "Szene3.jpg"; });
    await countVideoUploads(session);
    await chooseFile(session, "image", "clip.webm", "video/webm", clips.webm);
    await waitFor(session, function () { return media && media.kind === "video" && window.__videoUploads > 2 && mediaTimeNow() > 0; }, "video frames in the texture");
    assert.deepEqual(await session.evaluate(function () { return [media.url.slice(0, 5), media.el.muted, media.el.loop, iw, ih]; }), ["blob:", true, true, 160, 120]);
    assert.equal(await status(session), "Loaded: clip.webm" + LOADED);
    const saved = await session.commands("state");
    assert.equal(saved[saved.length - 1].data.settings.sceneBg, "");
    await uploadsEnded(session);
    const sent = await mediaCommands(session);
    assert.deepEqual(withoutSeq([sent[0], sent[sent.length - 1]]), [
      { type: "mediaBegin", slot: "bg", mime: "video/webm", name: "clip.webm", size: clips.webm.length },
      { type: "mediaLocate", slot: "bg", name: "clip.webm", size: clips.webm.length }
    ]);

    // While rendering, frames reach the texture only through mediaSeek.
    await session.evaluate(function () { rendering = true; window.__videoUploads = 0; window.__seekFrom = media.el.currentTime; window.__upT = media.upT; });
    await waitFor(session, function () { return media.el.currentTime > window.__seekFrom + 0.3; }, "the live video to play on");
    assert.deepEqual(await session.evaluate(function () { return [window.__videoUploads, media.upT === window.__upT]; }), [0, true]);
    await session.evaluate(async function () { mediaPause(); await mediaPrepareRender(); await mediaSeek(-1); });
    assert.equal(await session.evaluate(function () { return window.__videoUploads; }), 0);
    const seeked = await session.evaluate(async function () {
      await mediaSeek(1.2);
      return [window.__videoUploads, Math.abs(media.rel.currentTime - 1.2001) < 0.01, media.el.paused];
    });
    assert.deepEqual(seeked, [1, true, true]);
    await session.evaluate(function () { mediaEndRender(); mediaResume(); rendering = false; });
    assert.equal(await session.evaluate(function () { return "rel" in media; }), false);
    await waitFor(session, function () { return !media.el.paused && window.__videoUploads > 2; }, "live frames again");
    await session.close();
  });

  // A video that played has shown that it plays: when its element breaks,
  // its player is built again (the old element released at once) and the
  // user is told nothing; once it is no longer the background, nothing of it acts.
  it("builds a playing video's player again when it breaks, without a word, and releases the old one", async function () {
    const session = await restoredPage({ clock: false });
    await chooseFile(session, "image", "clip.webm", "video/webm", clips.webm);
    await waitFor(session, function () { return media && media.kind === "video" && media.pictures > 2; }, "the video playing");
    const loaded = await status(session);
    const broken = await session.evaluate(function () {
      const el = window.__old = media.el;
      window.__stood = el.currentTime;
      el.dispatchEvent(new Event("error"));
      return { rebuilt: media.rebuilt, same: media.el === el, released: !el.hasAttribute("src") && el.readyState === 0 && el.paused };
    });
    assert.deepEqual(broken, { rebuilt: 1, same: false, released: true });
    // The new player goes on from where the old one stood and moves.
    await waitFor(session, function () { return media.el.currentTime > window.__stood + 0.3; }, "the player built again to move on");
    assert.equal(await status(session), loaded);
    assert.equal(loaded, "Loaded: clip.webm" + LOADED);
    const after = await session.evaluate(function () {
      const el = media.el;
      clearMedia();
      el.dispatchEvent(new Event("error"));
      return [el.hasAttribute("src"), el.readyState === 0 && el.paused, media];
    });
    assert.deepEqual(after, [false, true, null]);
    assert.equal(await status(session), loaded);
    await session.close();
  });

  // `still`: the element says it plays but its picture never moves, as a
  // picture the web view cannot decode stands; `webView`: the page takes
  // the web view's MediaSource path; `refused`: the engine says no to every
  // codec, so the video is refused without any waiting.
  const failures = [
    { name: "a file that is no video", clip: Buffer.from("no video in here"), file: "broken.mp4", type: "video/mp4", text: CANNOT_PLAY },
    { name: "a file without a picture", clip: "audioOnly", file: "sound.webm", type: "video/webm", text: "no video track" },
    { name: "a video whose picture never moves", clip: "webm", file: "clip.webm", type: "video/webm", still: true, text: CANNOT_PLAY },
    {
      name: "a video whose picture never moves, in German", clip: "webm", file: "clip.webm", type: "video/webm", still: true, german: true,
      text: "Medium konnte nicht geladen werden: Dieses Videoformat kann nicht abgespielt werden (MP4/H.264 oder WebM nutzen).", whole: true
    },
    {
      name: "a picture track in a codec the web view cannot decode, with sound it can", clip: "strangeCodec", file: "strange.webm", type: "video/webm",
      webView: true, text: CANNOT_PLAY
    },
    { name: "a video in a codec the web view says no to, at once", clip: "webm", file: "clip.webm", type: "video/webm", webView: true, refused: true, text: CANNOT_PLAY },
    {
      name: "a video in a codec the web view says no to, at once, in German", clip: "webm", file: "clip.webm", type: "video/webm", webView: true, refused: true,
      german: true, text: "Medium konnte nicht geladen werden: Dieses Videoformat kann nicht abgespielt werden (MP4/H.264 oder WebM nutzen).", whole: true
    },
    // The engine says it may play MPEG-4 Visual, but only from memory, which
    // its player cannot do past 2 MiB.
    { name: "a video over 2 MiB in a codec the page does not feed, at once", clip: "mpeg4", file: "mpeg4.mp4", type: "video/mp4", webView: true, maybe: true, text: CANNOT_PLAY }
  ];
  for (const failure of failures) {
    it("refuses " + failure.name + " and keeps the previous background", async function () {
      const session = await restoredPage(failure.webView ? { init: LINUX_WEB_VIEW } : undefined);
      await putFile(session, "gif", gifBytes([5, 5], { width: 8, height: 8, frame: 8 }), "keep.gif", "image/gif");
      await session.evaluate(function () { return loadFile(window.__files.gif, false); });
      await uploadsEnded(session);
      await session.clearCommands();
      const bytes = Buffer.isBuffer(failure.clip) ? failure.clip : failure.clip === "strangeCodec" ?
        writeWebm(readWebm(clips.webmSound), { codec: "V_XYZ" }).bytes : clips[failure.clip];
      await putFile(session, "video", bytes, failure.file, failure.type);
      await session.evaluate(function (args) {
        if (args.german) {
          $("language").value = "de";
          $("language").dispatchEvent(new Event("change"));
        }
        if (args.still) {
          HTMLMediaElement.prototype.play = function () {
            window.__played = (window.__played || 0) + 1;
            return Promise.resolve();
          };
          Object.defineProperty(HTMLMediaElement.prototype, "paused", { get: function () { return false; } });
        }
        if (args.refused) {
          MediaSource.isTypeSupported = function () { return false; };
          HTMLMediaElement.prototype.canPlayType = function () { return ""; };
        }
        if (args.maybe) HTMLMediaElement.prototype.canPlayType = function () { return "maybe"; };
        // Every video element the page makes, to see that a refused one is released.
        window.__videos = [];
        const create = document.createElement;
        document.createElement = function (name) {
          const el = create.apply(document, arguments);
          if (String(name).toLowerCase() === "video") window.__videos.push(el);
          return el;
        };
        window.__load = loadFile(window.__files.video, false).then(function () { window.__loaded = true; });
      }, failure);
      if (failure.still) {
        // The video is told to play and says it does, but its picture does
        // not move. Time in which the page does not run at its own pace (one
        // jump of a minute, as a machine too busy to run it) does not count;
        // time in which it does, all but the last seconds, is not yet enough.
        await waitFor(session, function () { return window.__played >= 1; }, "the video to be told to play");
        await session.jump(60000);
        await pageTimePasses(session, function () { return false; }, STILL_REFUSED_MS - 2000);
        assert.equal(await session.evaluate(function () { return window.__loaded === true; }), false, "still waiting");
        assert.match(await status(session), /^(Loading video|Video wird geladen): clip\.webm …$/);
        await pageTimePasses(session, function () { return window.__loaded === true; }, 4000);
        // Meanwhile the player was started again every few seconds.
        assert.ok(await session.evaluate(function () { return window.__played; }) >= 3, "started again while it stood");
      }
      await session.evaluate(function () { return window.__load; });
      assert.equal(await status(session), failure.whole ? failure.text : "Media could not be loaded: " + failure.text);
      assert.deepEqual(await session.evaluate(function () {
        return window.__videos.filter(function (el) { return el.hasAttribute("src") || el.readyState !== 0; }).length;
      }), 0, "the refused video's element is released");
      assert.equal(await session.evaluate(function () { return media && media.kind; }), "gif");
      assert.deepEqual(await mediaCommands(session), []);
      await session.close();
    });
  }

  // The background and the status line follow the last choice: a video that
  // is still loading when a picture is chosen neither replaces the picture
  // nor says anything when it starts to move after all. A video that moves
  // while an export runs waits for its end before it becomes the background.
  it("lets a newer choice overtake a video that still loads, and keeps the background while an export runs", async function () {
    const session = await restoredPage();
    await putFile(session, "video", clips.webm, "slow.webm", "video/webm");
    await putFile(session, "picture", PNG_1X1, "picked.png", "image/png");
    // Each video is held before it plays until the test lets it.
    await session.evaluate(function () {
      const play = window.__play = HTMLMediaElement.prototype.play;
      window.__held = [];
      HTMLMediaElement.prototype.play = function () {
        const el = this;
        window.__held.push(function () { play.call(el).catch(function () {}); });
        return Promise.resolve();
      };
      window.__release = function () { while (window.__held.length) window.__held.shift()(); };
      window.__video = loadFile(window.__files.video, false);
    });
    await waitFor(session, function () { return /^Loading video: slow\.webm/.test(document.getElementById("status").textContent); }, "the video to load");
    await session.evaluate(function () { return loadFile(window.__files.picture, false); });
    assert.equal(await status(session), "Loaded: picked.png");
    await session.evaluate(function () { window.__release(); return window.__video; });
    assert.deepEqual(await session.evaluate(function () { return [document.getElementById("status").textContent, media, imageData.slice(0, 10)]; }),
      ["Loaded: picked.png", null, "data:image"]);

    // A video that comes to move while the controls are locked for an export.
    await session.evaluate(function () {
      window.__video = loadFile(window.__files.video, false);
    });
    await waitFor(session, function () { return window.__held.length > 0; }, "the video to be told to play");
    await session.evaluate(function () { mediaLocked = true; window.__release(); });
    await pageTimePasses(session, function () { return false; }, 2000);
    assert.equal(await session.evaluate(function () { return media; }), null, "the export keeps its background");
    await session.evaluate(function () { HTMLMediaElement.prototype.play = window.__play; mediaLocked = false; });
    await pageTimePasses(session, function () { return media && media.kind === "video"; }, 10000);
    assert.ok(await session.evaluate(function () { return media && media.kind === "video"; }), "the video once the export is done");
    assert.equal(await status(session), "Loaded: slow.webm" + LOADED);
    await session.close();
  });

  // A video replaced by another background stops at once, and nothing of
  // it (its element, its MediaSource and the feed into it) goes on.
  it("releases a fed video the moment another video replaces it", async function () {
    const session = await restoredPage({ init: LINUX_WEB_VIEW, clock: false });
    await putFile(session, "first", clips.webm, "first.webm", "video/webm");
    await putFile(session, "second", clips.webm, "second.webm", "video/webm");
    await session.evaluate(function () {
      const Source = MediaSource;
      window.__sources = [];
      MediaSource = function () {
        const source = new Source();
        window.__sources.push(source);
        return source;
      };
      MediaSource.isTypeSupported = Source.isTypeSupported.bind(Source);
      return loadFile(window.__files.first, false);
    });
    await waitFor(session, function () { return media && media.sourceBuffers && media.pictures > 2; }, "the first video playing");
    await session.evaluate(function () {
      window.__first = media.el;
      return loadFile(window.__files.second, false);
    });
    const first = await session.evaluate(async function () {
      const el = window.__first;
      const at = el.currentTime;
      await new Promise(function (resolve) { setTimeout(resolve, 1000); });
      return { replaced: media.el !== el, src: el.hasAttribute("src"), ready: el.readyState, paused: el.paused, moved: el.currentTime !== at, source: window.__sources[0].readyState };
    });
    assert.deepEqual(first, { replaced: true, src: false, ready: 0, paused: true, moved: false, source: "closed" });
    await session.close();
  });

  // While a video prepares the status line says so, for a large file with
  // how much of it has been read; the exporter's last text, which every
  // `host` event carries, does not cover what the choice said.
  it("says a video is loading, with how far for a large file, and that it loaded, in English and German", async function () {
    const rows = [
      { language: "en", loading: /^Loading video: clip\.webm – \d+ of \d+ MB read …$/, loaded: "Loaded: clip.webm" + LOADED },
      {
        language: "de", loading: /^Video wird geladen: clip\.webm – \d+ von \d+ MB gelesen …$/,
        loaded: "Geladen: clip.webm – läuft stumm in Endlosschleife und wird vom Plugin gemerkt (bis 40 MB im Projekt gespeichert)."
      }
    ];
    for (const row of rows) {
      const session = await restoredPage({ clock: false });
      await putFile(session, "video", clips.webm, "clip.webm", "video/webm");
      await session.emit("host", { exportMessage: "Saved: /tmp/old.mp4" });
      const seen = await session.evaluate(async function (language) {
        $("language").value = language;
        $("language").dispatchEvent(new Event("change"));
        MEDIA_PROGRESS_BYTES = 1;
        const texts = [];
        new MutationObserver(function () { texts.push(document.getElementById("status").textContent); })
          .observe(document.getElementById("status"), { childList: true, characterData: true, subtree: true });
        await loadFile(window.__files.video, false);
        return texts;
      }, row.language);
      await session.emit("host", { exportMessage: "Saved: /tmp/old.mp4" });
      assert.ok(seen.length >= 2 && row.loading.test(seen[0]), JSON.stringify(seen));
      assert.equal(await status(session), row.loaded);
      await session.close();
    }
  });

  // A video that played and then stands still: after a while it is started
  // again with a seek in place, and if that does not help its player is
  // built again; the user is never told that it cannot be played. A paused
  // one, one that moves, one that waits for the data that comes next and
  // one on a page that does not run at its pace are left as they are.
  it("builds the player of a playing video that stands still for good again, and only that one, never calling it unplayable", async function () {
    // Real time: the page counts how long it has looked at a picture that stands.
    const session = await open({ clock: false });
    const rows = [
      { name: "standing still", rebuilt: true },
      { name: "paused", paused: true, rebuilt: false },
      { name: "moving", moving: true, rebuilt: false },
      { name: "waiting for its feed", fed: true, fedAhead: 0.2, rebuilt: false },
      { name: "standing still with the next seconds fed", fed: true, held: 2, rebuilt: true },
      // The feed handed the next seconds over, but the engine let them go:
      // no feed fills that gap, and only a player built again gets past it.
      { name: "standing in a gap of what its feed handed over", fed: true, fedAhead: 2, rebuilt: true },
      // The page's usual pace is what counts: frames that come slowly but
      // steadily (a machine busy with the software preview) count, frames
      // further apart than the longest gap that counts do not.
      { name: "on a page slowed down to a steady pace", every: 80, rebuilt: true },
      // An engine that renders or drops pictures late, none of them
      // presented yet (a busy decoder at a trimmed file's loop), is slow.
      { name: "with the engine rendering pictures late", fed: true, held: 2, working: true, rebuilt: false },
      // A stuck player renders its picture again after each seek in place:
      // that is the seek's doing, not work.
      { name: "stuck, its picture rendered again after each seek in place", fed: true, held: 2, rerenders: true, rebuilt: true },
      // On a busy machine the seek itself takes long: what the engine does
      // until it ended, and just after, is still the seek's doing.
      { name: "stuck, each seek in place long and its picture rendered again when it ends", fed: true, held: 2, rerenders: true, seekMs: 250,
        rebuilt: true },
      // A player that plays on for a moment after each nudge's seek has
      // been brought back by it, however soon it stands again.
      { name: "playing on for a moment after each nudge's seek", fed: true, held: 2, seekMs: 20, playsAfterSeek: true, rebuilt: false, nudged: true },
      // On a starved machine a nudge's seek runs for many seconds (here
      // longer than the waits between nudges): it is the engine at work, and
      // a nudge meanwhile would only start it anew.
      { name: "playing on after each nudge's long seek", fed: true, held: 2, seekMs: 1000, playsAfterSeek: true, rebuilt: false, nudged: true },
      { name: "on a page out of its pace", every: 250, rebuilt: false }
    ];
    const told = await session.evaluate(async function (rows) {
      // The page's own frames stop: the rows give the pace.
      window.__KorvanelFrameGate.schedule = function () { return 0; };
      await new Promise(function (resolve) { setTimeout(resolve, 500); });
      VIDEO_STILL_MS = 300;
      VIDEO_NUDGE_MS = 150;
      VIDEO_NUDGE_SETTLE_MS = 75;
      VIDEO_PACE_MS = 50;
      VIDEO_PACE_MAX_MS = 200;
      VIDEO_PACE_GAPS = 5;
      let rebuilt = 0;
      rebuildVideo = function () { rebuilt++; };
      const line = document.getElementById("status");
      const run = async function (m, ms, row) {
        const since = performance.now();
        while (performance.now() - since < ms) {
          mediaLive(0.02);
          if (row.moving) m.pictures++;
          await new Promise(function (resolve) { setTimeout(resolve, row.every || 20); });
        }
      };
      const out = [];
      for (const row of rows) {
        line.textContent = "";
        let nudged = 0;
        rebuilt = 0;
        const el = {
          currentTime: 2, duration: 6, paused: Boolean(row.paused), readyState: 4, videoWidth: 0,
          play: function () { return Promise.resolve(); },
          buffered: { length: row.held ? 1 : 0, start: function () { return 0; }, end: function () { return 2 + row.held; } },
          rendered: 0,
          getVideoPlaybackQuality: function () { return { totalVideoFrames: row.working ? ++el.rendered : el.rendered, droppedVideoFrames: 0 }; }
        };
        const m = {
          kind: "video", el: el, url: "", upT: 0, frameCallbacks: true, sourceBuffers: Boolean(row.fed), start: 0, end: Infinity, turns: 0,
          pictures: 0, clock: pacedClock(), line: row.fedAhead === undefined ? undefined : { fedAhead: function () { return row.fedAhead; } }
        };
        el.seeking = false;
        let played = 0;
        // A seek made while one runs starts it anew.
        let seeks = 0;
        Object.defineProperty(el, "currentTime", {
          get: function () { return 2 + played; },
          set: function () {
            nudged++;
            if (!row.seekMs) {
              if (row.rerenders) el.rendered++;
              return;
            }
            el.seeking = true;
            const seek = ++seeks;
            setTimeout(function () {
              if (seek !== seeks) return;
              el.seeking = false;
              if (row.rerenders) el.rendered++;
              if (row.playsAfterSeek) setTimeout(function () { played += 0.3; }, 30);
            }, row.seekMs);
          }
        });
        media = m;
        // Two nudges (after 150 and 450 ms), then the player is built again
        // (at 750 ms), and after more nudges again.
        await run(m, 2700, row);
        media = null;
        out.push([line.textContent, rebuilt > 0, row.rebuilt || row.nudged ? nudged >= 2 : nudged === 0]);
      }
      return out;
    }, rows);
    assert.deepEqual(told, rows.map(function (row) { return ["", row.rebuilt, true]; }), rows.map(function (row) { return row.name; }).join(", "));
    await session.close();
  });

  describe("cases sharing one page", function () {
    let session;
    before(async function () { session = await open(); });
    after(async function () { await session.close(); });

    // A stand-in element: where it stands, whether it is paused, and how far it
    // moves per frame; after 1.5 s of frames it must have been restarted or not.
    const stalls = [
      { name: "standing still at its end", at: 5.9, paused: false, step: 0, restarted: true },
      { name: "paused at its end", at: 5.9, paused: true, step: 0, restarted: false },
      { name: "standing still in the middle", at: 3, paused: false, step: 0, restarted: false },
      { name: "playing into its end", at: 5.5, paused: false, step: 0.02, restarted: false }
    ];
    for (const stall of stalls) {
      it((stall.restarted ? "restarts" : "leaves") + " a looping video " + stall.name, async function () {
        const restarted = await session.evaluate(function (args) {
          let plays = 0;
          const el = { currentTime: args.at, duration: 6, paused: args.paused, readyState: 4, videoWidth: 0, play: function () { plays++; return Promise.resolve(); } };
          media = { kind: "video", el: el, url: "", upT: 0, frameCallbacks: true, start: 0, end: Infinity, turns: 0 };
          for (let i = 0; i < 30; i++) {
            mediaLive(0.05);
            el.currentTime = Math.min(el.duration, el.currentTime + args.step);
          }
          media = null;
          return el.currentTime < 1 && plays === 1;
        }, stall);
        assert.equal(restarted, stall.restarted);
      });
    }

    // A player that starts again after a nudge but soon stands again waits
    // twice as long before each further nudge, up to VIDEO_NUDGE_MAX_MS,
    // and from VIDEO_NUDGE_MS again once it has worked for
    // VIDEO_NUDGE_CALM_MS since the last nudge; what follows a nudge within
    // VIDEO_NUDGE_SETTLE_MS is the nudge's doing, not work.
    it("waits longer before each nudge of a player that soon stands again, and as at first after it worked long", async function () {
      // [worked before standing (ms), nudged after standing (ms)]
      const episodes = [[0, 3000], [5000, 6000], [5000, 12000], [5000, 24000], [5000, 48000], [5000, 48000], [31000, 3000], [5000, 6000]];
      const seen = await session.evaluate(function (episodes) {
        let mark = 0;
        const judge = stillJudge(function () { return mark; });
        const look = function (work) {
          if (work) mark++;
          return judge.look(250, true, false);
        };
        const out = [];
        look(true);
        for (const [work] of episodes) {
          for (let t = 0; t < work; t += 250) look(true);
          let stood = 0;
          let verdict = null;
          while (verdict === null && stood < 200000) {
            stood += 250;
            verdict = look(false);
          }
          // The engine presents again within the nudge's settling time:
          // no work yet; then it stands a while longer before working.
          look(true);
          for (let t = 0; t < VIDEO_NUDGE_SETTLE_MS; t += 250) look(false);
          out.push([verdict, stood]);
        }
        return out;
      }, episodes);
      assert.deepEqual(seen, episodes.map(function (e) { return ["nudge", e[1]]; }));
    });

    // A video that played and then stands for minutes (the page's pace
    // steady, the element holding what comes next): nudged twice, then its
    // player is built again, and again after ever longer waits for as long
    // as it stands; the status line never says it cannot be played. Once it
    // has played for a while, the waits are short again.
    it("builds the player of a video that stands for minutes again and again, after ever longer waits, never refusing it", async function () {
      const seen = await session.evaluate(function () {
        const real = rebuildVideo;
        const nudge = videoNudge;
        const line = document.getElementById("status");
        line.textContent = "";
        const rebuilds = [];
        let t = 0;
        let nudges = 0;
        rebuildVideo = function () { rebuilds.push(Math.round(t / 1000)); };
        videoNudge = function () { nudges++; };
        try {
          const el = {
            currentTime: 2, paused: false, seeking: false, readyState: 4, videoWidth: 0, play: function () { return Promise.resolve(); },
            buffered: { length: 1, start: function () { return 0; }, end: function () { return 4; } }
          };
          const m = {
            kind: "video", el: el, url: "", upT: 0, frameCallbacks: true, sourceBuffers: true, start: 0, end: Infinity, turns: 0, pictures: 0,
            clock: function () { return t; }
          };
          media = m;
          const stand = function (until) {
            for (; t < until; t += 250) watchStill(m, el);
          };
          stand(600000);
          const stood = { rebuilds: rebuilds.slice(), nudges: nudges };
          // It plays for 40 s, then stands again.
          for (; t < 640000; t += 250) {
            m.pictures++;
            watchStill(m, el);
          }
          stand(700000);
          return { stood: stood, again: rebuilds.slice(stood.rebuilds.length), status: line.textContent };
        } finally {
          rebuildVideo = real;
          videoNudge = nudge;
          media = null;
        }
      });
      // Nudged after 3 s and 6 s more, built again 10 s later; then waits of
      // 12 + 24 + 20 s, 48 + 48 + 40 s, 48 + 48 + 80 s (each rounded up to a look).
      assert.deepEqual(seen, { stood: { rebuilds: [19, 75, 212, 388], nudges: 10 }, again: [659], status: "" });
    });

    // The growing wait before a rebuild starts again once the video has
    // presented pictures for VIDEO_NUDGE_CALM_MS of the page's time, at
    // whatever rates the video and the page run: a player built twice
    // (waits of 19 and 56 s) plays for a while, then stands for good.
    it("waits as at first before building a player again once the video played half a minute, at any frame rate of video and page", async function () {
      // [pictures a second, page frames a second, seconds played, back to the first wait]
      const rows = [[30, 60, 32, true], [10, 60, 32, true], [1, 60, 32, true], [25, 2, 32, true], [60, 30, 32, true], [30, 60, 25, false]];
      const waits = await session.evaluate(function (rows) {
        const real = rebuildVideo;
        const nudge = videoNudge;
        const out = [];
        try {
          for (const [rate, pace, played] of rows) {
            let t = 0;
            let rebuiltAt = [];
            rebuildVideo = function () { rebuiltAt.push(t); };
            videoNudge = function () {};
            const el = {
              currentTime: 2, paused: false, seeking: false, readyState: 4, videoWidth: 0, play: function () { return Promise.resolve(); },
              buffered: { length: 1, start: function () { return 0; }, end: function () { return el.currentTime + 2; } }
            };
            const m = {
              kind: "video", el: el, url: "", upT: 0, frameCallbacks: true, sourceBuffers: true, start: 0, end: Infinity, turns: 0, pictures: 0,
              clock: function () { return t; }
            };
            media = m;
            const step = 1000 / pace;
            while (rebuiltAt.length < 2) {
              t += step;
              watchStill(m, el);
            }
            const playedFrom = t;
            for (; t < playedFrom + played * 1000; t += step) {
              el.currentTime = 2 + (t - playedFrom) / 1000;
              m.pictures = Math.floor((t - playedFrom) / 1000 * rate);
              watchStill(m, el);
            }
            const stoodFrom = t;
            while (rebuiltAt.length < 3) {
              t += step;
              watchStill(m, el);
            }
            out.push(Math.round((rebuiltAt[2] - stoodFrom) / 1000));
          }
          return out;
        } finally {
          rebuildVideo = real;
          videoNudge = nudge;
          media = null;
        }
      }, rows);
      // Nudged after 3 s and 6 s more and built again 10 s later, as at
      // first; otherwise after longer waits.
      assert.deepEqual(waits.map(function (wait) { return wait === 19; }), rows.map(function (row) { return row[3]; }), waits.join(", "));
    });

    // A fed video's rounds are 3.2 s long and show stream times 0.1 to 3
    // (or to the round's end where the edit runs to the stream's). One with
    // hidden pictures that stands on a round's last pictures is nudged on to
    // the next round's first picture where the element holds it, elsewhere
    // in place.
    it("nudges a fed video that stands at a round's end on to the next round", async function () {
      const rows = [
        // [where it stands, what the element holds, where the video ends, hidden pictures, nudged to]
        [7.5, [[6, 12]], 3, false, 7.5],
        [9.2, [[6, 12]], 3, false, 9.7],
        [9.45, [[6, 12]], 3, false, 9.7],
        [9.2, [[6, 9.6]], 3, false, 9.2],
        [2.9, [[0, 4]], 3, false, 3.3],
        // A trim at its start only: the edit runs to the stream's end.
        [9.2, [[6, 12]], Infinity, true, 9.7],
        [8.5, [[6, 12]], Infinity, true, 8.5],
        // Nothing hidden around the loop: the engine decodes on from where it stands.
        [9.2, [[6, 12]], Infinity, false, 9.2]
      ];
      const times = await session.evaluate(function (rows) {
        return rows.map(function (row) {
          const el = { currentTime: row[0], buffered: { length: row[1].length, start: function (i) { return row[1][i][0]; }, end: function (i) { return row[1][i][1]; } } };
          const record = { line: { length: 3.2, lead: 0, restart: null }, start: 0.1, end: row[2], hidden: row[3] };
          return Math.round(videoNudgeTime(record, el) * 1000) / 1000;
        });
      }, rows);
      assert.deepEqual(times, rows.map(function (row) { return row[4]; }));
    });

    // Whether a fed video with hidden pictures may show one of them by the
    // time the page takes the picture presented at `time`: its rounds are
    // 3.2 s long and show stream times 0.1 to 3. A player that presented
    // `time` stands at least there, whatever an older clock reading says,
    // and the margin before a round's end that a late clock asks for is
    // never over VIDEO_CLOCK_SLACK_MAX.
    it("keeps out of the texture only pictures taken where a hidden one may already show", async function () {
      const rows = [
        // [clock, picture presented, lag seen before, may show a hidden one]
        ["clock and picture in the middle of a round", 4.5, 4.52, 0, false],
        ["clock at the round's last pictures", 6.19, 6.15, 0, true],
        ["clock in the next round", 6.45, 6.1, 0, true],
        ["clock read late, still in the round before", 6.3, 6.8, 0, false],
        ["clock read late among the hidden pictures before the round's first", 3.25, 3.35, 0, false],
        ["clock a second and more behind, picture in the middle", 3.9, 5.2, 1.3, false],
        ["clock a second and more behind, picture within half a second of the end", 4.6, 5.9, 1.3, true]
      ];
      const seen = await session.evaluate(function (rows) {
        return rows.map(function (row) {
          const record = { line: { length: 3.2, lead: 0, restart: null }, start: 0.1, end: 3, hidden: true, el: { currentTime: row[1] }, clockLag: row[3] };
          return videoMayShowHidden(record, row[2]);
        });
      }, rows);
      assert.deepEqual(seen, rows.map(function (row) { return row[4]; }), rows.map(function (row) { return row[0]; }).join(", "));
    });

    it("takes into the texture no picture presented while the element runs a seek", async function () {
      const rows = [
        // [element, picture presented, milliseconds the seek has run, taken]
        ["playing, in the middle of a round", { currentTime: 4.5, seeking: false, videoWidth: 64 }, 4.52, 0, true],
        ["running a nudge's seek in place, the decoder presenting on", { currentTime: 4.5, seeking: true, videoWidth: 64 }, 4.9, 12000, false],
        ["running a seek to the picture presented", { currentTime: 4.52, seeking: true, videoWidth: 64 }, 4.52, 0, false],
        ["running a seek that never ends, the decoder presenting on", { currentTime: 4.5, seeking: true, videoWidth: 64 }, 4.9, "hold", true],
        ["playing, a hidden picture", { currentTime: 3.15, seeking: false, videoWidth: 64 }, 3.15, 0, false],
        ["without a picture size yet", { currentTime: 4.5, seeking: false, videoWidth: 0 }, 4.52, 0, false]
      ];
      const taken = await session.evaluate(function (rows) {
        return rows.map(function (row) {
          const record = { line: { length: 3.2, lead: 0, restart: null }, start: 0.1, end: 3, hidden: true, el: row[1], clockLag: 0 };
          const running = row[3] === "hold" ? VIDEO_SEEK_HOLD_MS + 1 : row[3];
          if (running) record.seekingSince = performance.now() - running;
          return videoTakesPicture(record, row[1], row[2]);
        });
      }, rows);
      assert.deepEqual(taken, rows.map(function (row) { return row[4]; }), rows.map(function (row) { return row[0]; }).join(", "));
    });

    it("takes videos and GIFs by type or name, ignoring case", async function () {
      const files = [
        ["a.MP4", "", true], ["a.m4v", "", true], ["a.Mov", "", true], ["a.webm", "", true], ["a.MKV", "", true], ["a.OGV", "", true], ["a.GIF", "", true],
        ["noname", "video/x-matroska", true], ["noname", "image/gif", true], ["a.png", "image/png", false], ["a.jpg", "", false], ["a.mp4.txt", "text/plain", false]
      ];
      const taken = await session.evaluate(function (list) {
        return list.map(function (f) { return isMediaFile(new File([], f[0], { type: f[1] })); });
      }, files);
      assert.deepEqual(taken, files.map(function (f) { return f[2]; }));
    });
  });
});

describe("locks during an export", function () {
  it("locks the media buttons, file inputs and gallery, and refuses loads meanwhile", async function () {
    const session = await restoredPage();
    const ids = ["chooseBg", "chooseLogo", "chooseModel", "clearModel", "clearLogo", "image", "logo", "modelFile"];
    const disabled = function () {
      return session.evaluate(function (list) {
        return list.map(function (id) { return document.getElementById(id).disabled; })
          .concat(Array.from(document.querySelectorAll("#sceneGrid button")).map(function (b) { return b.disabled; }));
      }, ids);
    };
    await session.evaluate(function () { lockRecording(true); });
    assert.ok((await disabled()).every(Boolean), "all locked");
    await putFile(session, "png", PNG_1X1, "a.png", "image/png");
    await session.evaluate(function () {
      chooseScene("Szene2.jpg");
      return loadFile(window.__files.png, false);
    });
    assert.deepEqual(await session.evaluate(function () { return [imageData, document.getElementById("sceneBg").value]; }), ["", ""]);
    assert.deepEqual(await mediaCommands(session), []);
    await session.evaluate(function () { lockRecording(false); });
    assert.ok((await disabled()).every(function (d) { return !d; }), "all unlocked");
    await session.close();
  });
});

describe("scene gallery", function () {
  it("lists the scenes in natural order and marks the chosen one", async function () {
    const session = await restoredPage({ scenes: ["Szene10.jpg", "Szene2.jpg", "Szene1.jpg"] });
    // The list arrives by a fetch of its own after the page has loaded.
    await waitFor(session, function () { return !document.getElementById("sceneHint").hidden; }, "the scene list");
    const listed = await session.evaluate(function () {
      return [Array.from(document.querySelectorAll("#sceneGrid button")).map(function (b) {
        return [b.type, b.dataset.name, b.querySelector("img").getAttribute("src"), b.querySelector("img").alt];
      }), document.getElementById("sceneHint").hidden];
    });
    assert.deepEqual(listed, [[["button", "Szene1.jpg", "Szene1.jpg", "Szene1"], ["button", "Szene2.jpg", "Szene2.jpg", "Szene2"],
      ["button", "Szene10.jpg", "Szene10.jpg", "Szene10"]], false]);
    await putFile(session, "gif", gifBytes([5, 5]), "anim.gif", "image/gif");
    await session.evaluate(function () { return loadFile(window.__files.gif, false); });
    await uploadsEnded(session);
    await session.clearCommands();
    await session.page.click("#sceneGrid button[data-name='Szene10.jpg']");
    assert.deepEqual(await session.evaluate(function () {
      return [media, imageData, loadedRev.bg, Array.from(document.querySelectorAll("#sceneGrid .sel")).map(function (b) { return b.dataset.name; })];
    }), [null, "", -1, ["Szene10.jpg"]]);
    const sent = await session.commands();
    assert.deepEqual(sent[0], { type: "mediaClear", slot: "bg" });
    assert.equal(sent[sent.length - 1].data.settings.sceneBg, "Szene10.jpg");
    await session.close();
  });
});

describe("dropping files", function () {
  const PLEASE = "Please drop an image, GIF or video (PNG, JPG, WebP, GIF, MP4, WebM).";
  const drops = [
    { name: "a PDF", files: [["doc.pdf", "application/pdf"]], text: PLEASE },
    { name: "a PDF in German", files: [["doc.pdf", "application/pdf"]], german: true, text: "Bitte ein Bild, GIF oder Video (PNG, JPG, WebP, GIF, MP4, WebM) ablegen." },
    { name: "a PDF and a PNG", files: [["doc.pdf", "application/pdf"], ["pic.png", "image/png"]], stored: "pic.png" },
    { name: "an .ogv without a type", files: [["clip.ogv", ""]], text: PLEASE },
    { name: "a .MOV without a type", files: [["CLIP.MOV", ""]], text: "Media could not be loaded: This video format cannot be played (use MP4/H.264 or WebM)." },
    { name: "an .mkv without a type", files: [["take.mkv", ""]], text: "Media could not be loaded: This video format cannot be played (use MP4/H.264 or WebM)." },
    { name: "a PNG while recording", files: [["pic.png", "image/png"]], recording: true, text: "Images cannot be changed while recording or rendering." }
  ];
  for (const drop of drops) {
    it("handles a drop of " + drop.name, async function () {
      const session = await restoredPage();
      const outcome = await session.evaluate(async function (args) {
        if (args.german) document.documentElement.setAttribute("lang", "de");
        if (args.recording) recording = true;
        const png = Uint8Array.from(atob(args.png), function (c) { return c.charCodeAt(0); });
        const transfer = new DataTransfer();
        for (const [name, type] of args.files) transfer.items.add(new File([type === "image/png" ? png : new Uint8Array(16)], name, { type: type }));
        const screen = document.querySelector(".screen");
        const fire = function (type) {
          const event = new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true });
          document.body.dispatchEvent(event);
          return event.defaultPrevented;
        };
        const entered = [fire("dragenter"), screen.classList.contains("dropping")];
        return entered.concat([fire("drop"), screen.classList.contains("dropping")]);
      }, Object.assign({ png: PNG_1X1.toString("base64") }, drop));
      assert.deepEqual(outcome, [true, true, true, false]);
      if (drop.text) {
        await waitFor(session, function (text) { return document.getElementById("status").textContent === text; }, "the text " + drop.text, drop.text);
        assert.deepEqual(await mediaCommands(session), []);
      } else {
        await waitFor(session, function () { return window.__korvanelBridge.commands.some(function (c) { return c.payload.type === "mediaLocate"; }); }, "the dropped file's upload");
        assert.equal((await mediaCommands(session))[0].name, drop.stored);
      }
      await session.close();
    });
  }

  // Drags from other programs reach the page from the editor's window as
  // `fileDrag` events with the files' names and types; the page answers a
  // drop with the position of the file it takes.
  const nativeDrops = [
    { name: "a PDF and a photo", files: [["notes.pdf", ""], ["beach.JPG", "image/jpeg"]], index: 1 },
    { name: "a picture known by its type only", files: [["scan.bmp", "image/bmp"]], index: 0 },
    { name: "a video known by its name only", files: [["clip.ogv", ""], ["CLIP.MOV", ""]], index: 1 },
    { name: "a Matroska video known by its name only", files: [["notes.pdf", ""], ["take.MKV", ""]], index: 1 },
    { name: "a PDF", files: [["notes.pdf", ""]], text: PLEASE },
    { name: "a photo while rendering", files: [["beach.jpg", "image/jpeg"]], rendering: true, text: "Images cannot be changed while recording or rendering." }
  ];
  for (const drop of nativeDrops) {
    it("handles a drop from another program of " + drop.name, async function () {
      const session = await restoredPage();
      if (drop.rendering) await session.evaluate(function () { rendering = true; });
      const files = drop.files.map(function ([name, type]) { return { name: name, type: type }; });
      const screen = function () { return document.querySelector(".screen").classList.contains("dropping"); };
      await session.emit("fileDrag", { phase: "enter", files: files });
      assert.equal(await session.evaluate(screen), true, "the drop layer shows while the files are over the window");
      await session.emit("fileDrag", { phase: "drop", files: files });
      assert.equal(await session.evaluate(screen), false);
      if (drop.text) {
        assert.equal(await status(session), drop.text);
        assert.deepEqual(await session.commands("mediaDrop"), []);
      } else {
        assert.deepEqual(withoutSeq(await session.commands("mediaDrop")), [{ type: "mediaDrop", index: drop.index }]);
      }
      assert.deepEqual((await mediaCommands(session)).filter(function (c) { return c.type !== "mediaDrop"; }), [], "nothing is uploaded: the native side reads the file");
      await session.close();
    });
  }

  it("takes the drop layer away when a drag from another program leaves the window", async function () {
    const session = await open();
    const seen = [];
    for (const phase of ["enter", "leave", "enter", "leave"]) {
      await session.emit("fileDrag", { phase: phase, files: [{ name: "a.png", type: "image/png" }] });
      seen.push(await session.evaluate(function () { return document.querySelector(".screen").classList.contains("dropping"); }));
    }
    assert.deepEqual(seen, [true, false, true, false]);
    await session.close();
  });

  it("shows the drop text only while files are over the page", async function () {
    const session = await open();
    const states = await session.evaluate(function () {
      const transfer = new DataTransfer();
      transfer.items.add(new File([], "a.png", { type: "image/png" }));
      const screen = document.querySelector(".screen");
      const seen = [];
      const fire = function (type, data) {
        document.body.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
        seen.push(screen.classList.contains("dropping"));
      };
      fire("dragenter", transfer);
      fire("dragenter", transfer);
      fire("dragleave", transfer);
      fire("dragleave", transfer);
      fire("dragleave", transfer);
      fire("dragenter", transfer);
      fire("dragleave", transfer);
      const text = new DataTransfer();
      text.setData("text/plain", "words");
      fire("dragenter", text);
      return seen;
    });
    assert.deepEqual(states, [true, true, true, false, false, true, false, false]);
    await session.close();
  });
});
