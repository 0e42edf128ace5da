// The particle cloud: the grid from the quality setting (crafted values
// refused), the spring's rest positions and fade, the live draw inputs, the
// dot mosaic aligned with the background's cover fit, live and replayed
// frames alike, a draw failure switching the cloud off everywhere, a lost
// WebGL context that is no failure, and nothing done while the cloud is off.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage } = require("./support/harness");
const { neutralState, setControls, drawingHelpers } = require("./support/frames");

let browser;
before(async function () { browser = await launch({ asBrowser: true }); });
after(async function () { await browser.close(); });

// Draw inputs of a cloud at rest on its grid, changed by `changes`.
function restingCloud(changes) {
  return Object.assign({
    spread: 0, blend: 1, time: 0, depth: 0, size: 3, mirror: 0, mirrorAmount: 1, kick: 0, beat: 0, orbit: 0, style: 0,
    punch: 1, swirl: 0
  }, changes || {});
}

async function open(draw) {
  const session = await openPage(browser, { draw: draw });
  await session.evaluate(drawingHelpers);
  return session;
}

describe("grid", function () {
  // Quality setting, frame size → rows and columns of the grid.
  const cases = [
    ["48", [1280, 720], "48,85"],
    ["64", [1280, 720], "64,114"],
    ["128", [1280, 720], "128,228"],
    ["128", [720, 1280], "128,72"],
    ["96", [720, 720], "96,96"],
    ["4", [1280, 720], "64,114"],
    ["100000", [1280, 720], "64,114"],
    ["1e9", [1280, 720], "64,114"],
    ["-5", [1280, 720], "64,114"],
    ["64.5", [1280, 720], "64,114"],
    ["", [1280, 720], "64,114"]
  ];
  it("follows the quality setting and the frame, and gives any other quality the default grid", async function () {
    const session = await open(false);
    const seen = await session.evaluate(function (table) {
      const select = $("granuleQuality");
      return table.map(function (row) {
        // A crafted value reaches the control as an option of its own.
        if (!Array.prototype.some.call(select.options, function (o) { return o.value === row[0]; })) {
          const option = document.createElement("option");
          option.value = row[0];
          select.appendChild(option);
        }
        select.value = row[0];
        __size(row[1][0], row[1][1]);
        const rows = prepareGranules();
        return [rows, pointGridKey, pointCount, KorvanelGranules.ready];
      });
    }, cases);
    seen.forEach(function (result, i) {
      const [rows, columns] = cases[i][2].split(",").map(Number);
      assert.deepEqual(result, [rows, cases[i][2], rows * columns, true], "quality " + JSON.stringify(cases[i][0]));
    });
    await session.close();
  });
});

describe("spring", function () {
  // Controls and levels → where the scatter comes to rest.
  const cases = [
    ["without the bass it rests at 0.8 of the amount", { granuleAudio: false, granuleAmount: 0.5 }, { sub: 1, kick: 0 }, 0.4],
    ["a large amount without the bass", { granuleAudio: false, granuleAmount: 1.5 }, { sub: 0, kick: 0 }, 1.2],
    ["with the bass it follows the bass level", { granuleAudio: true, granuleAmount: 0.5 }, { sub: 0.5, kick: 0 }, 0.25],
    ["bass and a held kick are capped at 1.2", { granuleAudio: true, granuleAmount: 1, granuleKick: 2 }, { sub: 1, kick: 1 }, 1.2],
    ["the scatter never exceeds 1.7", { granuleAudio: true, granuleAmount: 1.5, granuleKick: 2 }, { sub: 1, kick: 1 }, 1.7]
  ];
  it("comes to rest where the amount, the bass and the kick put it", async function () {
    const session = await open(false);
    const spreads = await session.evaluate(function (table) {
      return table.map(function (row) {
        const controls = Object.assign({ granuleOn: true, granuleAttract: 0.65, granuleKick: 1 }, row[1]);
        for (const id of Object.keys(controls)) {
          if (typeof controls[id] === "boolean") $(id).checked = controls[id];
          else $(id).value = String(controls[id]);
        }
        KorvanelGranules.spread = 0;
        KorvanelGranules.velocity = 0;
        for (let i = 0; i < 400; i++) {
          subLevel = row[2].sub;
          kickEnv = row[2].kick;
          renderGranules(0.016, 0);
        }
        return KorvanelGranules.spread;
      });
    }, cases);
    spreads.forEach(function (spread, i) {
      assert.ok(Math.abs(spread - cases[i][3]) < 1e-3, cases[i][0] + ": rests at " + spread + ", expected " + cases[i][3]);
    });
    await session.close();
  });

  it("overshoots with a weak return and settles without overshoot with a strong one; fades in and out in ninths of a second", async function () {
    const session = await open(false);
    await setControls(session, { granuleOn: true, granuleAudio: false, granuleAmount: 0.5 });
    const result = await session.evaluate(function () {
      const peak = function (attract) {
        $("granuleAttract").value = String(attract);
        KorvanelGranules.spread = 0;
        KorvanelGranules.velocity = 0;
        let most = 0;
        for (let i = 0; i < 300; i++) {
          renderGranules(0.05, 0);
          most = Math.max(most, KorvanelGranules.spread);
        }
        return most;
      };
      const weak = peak(0);
      const strong = peak(1);
      KorvanelGranules.blend = 0;
      renderGranules(1 / 9, 0);
      const fadedIn = KorvanelGranules.blend;
      for (let i = 0; i < 30; i++) renderGranules(0.05, 0);
      $("granuleOn").checked = false;
      renderGranules(1 / 9, 0);
      const fadingOut = KorvanelGranules.blend;
      for (let i = 0; i < 30; i++) renderGranules(0.05, 0);
      return [weak, strong, fadedIn, fadingOut, KorvanelGranules.blend];
    });
    const [weak, strong, fadedIn, fadingOut, gone] = result;
    assert.ok(weak > 0.41, "a weak return overshoots the rest of 0.4: peak " + weak);
    assert.ok(strong <= 0.4 + 1e-9, "a strong return does not overshoot: peak " + strong);
    assert.ok(Math.abs(fadedIn - (1 - Math.exp(-1))) < 1e-9, "fade in after 1/9 s: " + fadedIn);
    assert.ok(Math.abs(fadingOut - Math.exp(-1)) < 1e-3, "fade out after 1/9 s: " + fadingOut);
    assert.equal(gone, 0);
    await session.close();
  });
});

describe("live draw inputs", function () {
  it("wrap the beat into 0..8, follow the mirror and the style, and hide the cloud while background effects are off", async function () {
    const session = await open(false);
    await setControls(session, { bgFxOn: true, mirrorOn: true, mirrorMode: "2", granuleStyle: "waves" });
    const result = await session.evaluate(function () {
      KorvanelGranules.blend = 0.7;
      const beats = [-1, -8, 8.5, 3].map(function (b) { liveBeat = b; return liveGranuleParams().beat; });
      const on = liveGranuleParams();
      $("bgFxOn").checked = false;
      $("mirrorOn").checked = false;
      $("granuleStyle").value = "spiral";
      const off = liveGranuleParams();
      return [beats, [on.blend, on.mirror, on.style], [off.blend, off.mirror, off.style], Object.keys(on).sort()];
    });
    assert.deepEqual(result[0], [7, 0, 0.5, 3]);
    assert.deepEqual(result[1], [0.7, 2, 3]);
    assert.deepEqual(result[2], [0, 0, 0]);
    assert.deepEqual(result[3], ["beat", "blend", "depth", "kick", "mirror", "mirrorAmount", "orbit", "punch", "size", "spread", "style",
      "swirl", "time"]);
    await session.close();
  });
});

describe("picture", function () {
  it("at rest the points form a dot mosaic of the background, aligned with its cover fit, over the darkened picture", async function () {
    const session = await open(true);
    const S = await neutralState(session, { granuleFade: 1 });
    const result = await session.evaluate(function (args) {
      const state = args[0];
      __size(320, 180);
      $("granuleQuality").value = "48";
      // Red across, green down: any shift, stretch or flip shows as a colour.
      const picture = document.createElement("canvas");
      picture.width = 256;
      picture.height = 256;
      const x = picture.getContext("2d");
      for (let i = 0; i < 256; i++) {
        for (let j = 0; j < 256; j++) {
          x.fillStyle = "rgb(" + i + "," + j + ",40)";
          x.fillRect(i, j, 1, 1);
        }
      }
      upload(picture);
      state.vals.granuleFade = 0;
      const plain = __draw(state);
      state.vals.granuleFade = 1;
      const darkened = __draw(state);
      state.replay = args[1];
      const mosaic = __draw(state);
      const columns = Math.round(48 * 320 / 180);
      let centres = 0;
      let worstCentre = 0;
      let worstGap = 0;
      for (let row = 1; row < 47; row += 5) {
        for (let col = 1; col < columns - 1; col += 7) {
          const px = Math.floor((col + 0.5) / columns * 320);
          const py = 179 - Math.floor((row + 0.5) / 48 * 180);
          const at = 4 * (py * 320 + px);
          for (let k = 0; k < 3; k++) worstCentre = Math.max(worstCentre, Math.abs(mosaic[at + k] - plain[at + k]));
          centres++;
          // The corner between four points shows the darkened picture.
          const gx = Math.floor((col + 1) / columns * 320);
          const gy = 179 - Math.floor((row + 1) / 48 * 180);
          const gap = 4 * (gy * 320 + gx);
          for (let k = 0; k < 3; k++) worstGap = Math.max(worstGap, Math.abs(mosaic[gap + k] - darkened[gap + k]));
        }
      }
      let darkest = 0;
      for (let i = 0; i < darkened.length; i++) if (i % 4 !== 3) darkest = Math.max(darkest, darkened[i]);
      return { centres: centres, worstCentre: worstCentre, worstGap: worstGap, darkest: darkest };
    }, [S, restingCloud()]);
    assert.ok(result.centres > 100);
    assert.ok(result.worstCentre <= 6, "a point differs from the picture under it by " + result.worstCentre);
    assert.ok(result.worstGap <= 2, "a gap between points differs from the darkened picture by " + result.worstGap);
    assert.ok(result.darkest <= 12, "the darkened picture keeps 4 %: brightest channel " + result.darkest);
    await session.close();
  });

  it("draws a live frame and its replay with the same inputs alike, and the same state twice the same", async function () {
    const session = await open(true);
    await setControls(session, { granuleOn: true, granuleAmount: 1, granuleDepth: 1.3, granuleSwirl: 1.2, granuleStyle: "explosion", bgFxOn: true });
    const S = await neutralState(session, { granuleFade: 1 });
    const result = await session.evaluate(function (state) {
      __size(256, 144);
      clock = 12.3;
      kickEnv = 0.8;
      orbit = 4.2;
      liveBeat = -2.6;
      KorvanelGranules.spread = 0.9;
      KorvanelGranules.velocity = 0.5;
      KorvanelGranules.blend = 1;
      const live = __draw(state);
      const inputs = liveGranuleParams();
      state.replay = inputs;
      const replayed = __draw(state);
      const again = __draw(state);
      return [__largestDifference(live, replayed), __largestDifference(replayed, again), inputs.style, gl.getError()];
    }, S);
    assert.deepEqual(result, [0, 0, 2, 0]);
    await session.close();
  });

  // Strobe and visibility of a replayed cloud: the background stays
  // darkened for the cloud in every case.
  const looks = [
    ["the strobe whitens every point", { light: 1 }, { blend: 1 }, "white"],
    ["opacity 0 draws nothing", { light: 0 }, { blend: 0 }, "background"]
  ];
  for (const [name, vals, cloud, expected] of looks) {
    it(name, async function () {
      const session = await open(true);
      const S = await neutralState(session, Object.assign({ granuleFade: 1 }, vals));
      const result = await session.evaluate(function (args) {
        __size(160, 90);
        const state = args[0];
        const background = __draw(state);
        state.replay = args[1];
        granuleDraw(state.replay, state.vals.light);
        granuleRestore();
        const cloud = __draw(state);
        const centre = 4 * (Math.floor(90 - (24.5 / 48) * 90) * 160 + Math.floor((42.5 / 85) * 160));
        return [__largestDifference(background, cloud), cloud.slice(centre, centre + 3)];
      }, [S, restingCloud(cloud)]);
      if (expected === "white") assert.deepEqual(result[1], [255, 255, 255]);
      else assert.equal(result[0], 0);
      await session.close();
    });
  }

  it("is invisible and leaves the background undarkened while background effects are off", async function () {
    const session = await open(true);
    await setControls(session, { bgFxOn: false, granuleOn: false, strobe: false });
    const result = await session.evaluate(function () {
      __size(160, 90);
      frame(1000);
      const without = Array.from(paint.getImageData(0, 0, 160, 90).data);
      $("granuleOn").checked = true;
      for (let i = 1; i <= 20; i++) frame(1000 + 16 * i);
      const withCloud = Array.from(paint.getImageData(0, 0, 160, 90).data);
      return [__largestDifference(without, withCloud), KorvanelGranules.blend > 0.9, KorvanelGranules.ready];
    });
    assert.deepEqual(result, [0, true, true]);
    await session.close();
  });
});

describe("failures", function () {
  it("a draw that fails switches the cloud off in the control and the processor and gives the shared state back", async function () {
    const session = await open(false);
    await setControls(session, { granuleOn: true });
    await session.run(100);
    assert.equal(await session.evaluate(function () { return KorvanelGranules.ready; }), true);
    await session.clearCommands();
    const result = await session.evaluate(function () {
      dropGranuleProgram();
      pointFS = "this is not GLSL";
      frame(performance.now() + 1000);
      return {
        checked: $("granuleOn").checked,
        blend: KorvanelGranules.blend,
        ready: KorvanelGranules.ready,
        program: pointProgram,
        status: $("status").textContent,
        renderer: typeof KorvanelGranules.render,
        shared: gl.getParameter(gl.CURRENT_PROGRAM) === prog && !gl.isEnabled(gl.BLEND) && !gl.isEnabled(gl.DEPTH_TEST)
      };
    });
    assert.equal(result.checked, false);
    assert.equal(result.blend, 0);
    assert.equal(result.ready, false);
    assert.equal(result.program, null);
    assert.match(result.status, /^Particle renderer: \S/);
    assert.equal(result.renderer, "function");
    assert.equal(result.shared, true);
    assert.deepEqual(await session.commands("parameterSet"), [{ type: "parameterSet", id: "granuleOn", value: false, gesture: true }]);
    await session.close();
  });

  it("a lost context neither switches the cloud off nor tells the processor, and the cloud is built again once it is back", async function () {
    const session = await open(false);
    await setControls(session, { granuleOn: true });
    await session.run(100);
    await session.clearCommands();
    await session.evaluate(function () {
      window.__lose = gl.getExtension("WEBGL_lose_context");
      window.__lose.loseContext();
    });
    await session.run(200);
    const during = await session.evaluate(function () {
      return [$("granuleOn").checked, KorvanelGranules.ready, typeof KorvanelGranules.render, $("status").textContent.indexOf("Particle renderer")];
    });
    assert.deepEqual(during, [true, false, "function", -1]);
    assert.deepEqual(await session.commands("parameterSet"), []);

    await session.evaluate(function () {
      window.__restored = false;
      canvas.addEventListener("webglcontextrestored", function () { window.__restored = true; });
      window.__lose.restoreContext();
    });
    await session.page.waitForFunction(function () { return window.__restored && !gl.isContextLost(); }, null, { timeout: 60000 })
      .catch(function (error) { throw new Error("waited 60 s for the WebGL context to come back: " + error.message); });
    await session.run(100);
    const afterwards = await session.evaluate(function () {
      return [$("granuleOn").checked, KorvanelGranules.ready, gl.getProgramParameter(pointProgram, gl.LINK_STATUS), gl.isBuffer(pointBuffer)];
    });
    assert.deepEqual(afterwards, [true, true, true, true]);
    assert.deepEqual(await session.commands("parameterSet"), []);
    await session.close();
  });
});

describe("switched off", function () {
  it("makes no WebGL call", async function () {
    const session = await open(false);
    await setControls(session, { granuleOn: false });
    const calls = await session.evaluate(function () {
      KorvanelGranules.blend = 0;
      return __countGlCalls(function () { renderGranules(0.016, 0); });
    });
    assert.equal(calls, 0);
    await session.close();
  });
});
