// The wallpaper palette script: analyses a 64 × 64 RGBA sample of a picture and builds the light and
// dark colour schemes and palettes of the glass theme from the analysis. Colour work happens in
// OKLab/OKLCH; lightness statistics use CIE L*; contrast figures are WCAG 2 ratios.
//
// Contract with the host: a global LumoWallpaper with analyzePixels(px), analyzeSeeds(seeds, l),
// buildScheme(analysis, mode, options) and buildPalette(analysis, mode, options). Each returns a
// plain object; bad input throws.
var LumoWallpaper = (function () {
  "use strict";

  // ---- colour science ----------------------------------------------------------------------
  function toLinear(c) { return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); }
  function fromLinear(c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * Math.pow(c, 1 / 2.4) - 0.055; }

  function rgbToOklab(r, g, b) { // sRGB 0..1
    var lr = toLinear(r), lg = toLinear(g), lb = toLinear(b);
    var l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
    var m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
    var s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
    return [0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s];
  }
  function oklabToLinear(L, a, b) {
    var l = Math.pow(L + 0.3963377774 * a + 0.2158037573 * b, 3);
    var m = Math.pow(L - 0.1055613458 * a - 0.0638541728 * b, 3);
    var s = Math.pow(L - 0.0894841775 * a - 1.2914855480 * b, 3);
    return [4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s];
  }
  function inGamut(lin) { return lin[0] >= -1e-6 && lin[0] <= 1 + 1e-6 && lin[1] >= -1e-6 && lin[1] <= 1 + 1e-6 && lin[2] >= -1e-6 && lin[2] <= 1 + 1e-6; }
  // OKLCH to sRGB 0..1, chroma reduced until the colour fits the sRGB gamut.
  function oklch(L, C, h) {
    L = Math.min(1, Math.max(0, L));
    var rad = h * Math.PI / 180, lo = 0, hi = Math.max(0, C), lin = oklabToLinear(L, hi * Math.cos(rad), hi * Math.sin(rad));
    if (!inGamut(lin)) {
      for (var i = 0; i < 24; i++) {
        var mid = (lo + hi) / 2;
        lin = oklabToLinear(L, mid * Math.cos(rad), mid * Math.sin(rad));
        if (inGamut(lin)) lo = mid; else hi = mid;
      }
      lin = oklabToLinear(L, lo * Math.cos(rad), lo * Math.sin(rad));
    }
    return [clamp01(fromLinear(clamp01(lin[0]))), clamp01(fromLinear(clamp01(lin[1]))), clamp01(fromLinear(clamp01(lin[2])))];
  }
  function lch(rgb) {
    var lab = rgbToOklab(rgb[0], rgb[1], rgb[2]);
    var C = Math.sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
    var h = Math.atan2(lab[2], lab[1]) * 180 / Math.PI;
    if (h < 0) h += 360;
    return { L: lab[0], C: C, h: h };
  }
  function clamp01(v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
  function luminance(rgb) { return 0.2126 * toLinear(rgb[0]) + 0.7152 * toLinear(rgb[1]) + 0.0722 * toLinear(rgb[2]); }
  function lstarOf(Y) { var f = Y > 216 / 24389 ? Math.cbrt(Y) : (24389 / 27 * Y + 16) / 116; return 116 * f - 16; }
  function contrast(a, b) {
    var la = luminance(a), lb = luminance(b);
    return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
  }
  function over(top, alpha, under) {
    return [top[0] * alpha + under[0] * (1 - alpha), top[1] * alpha + under[1] * (1 - alpha), top[2] * alpha + under[2] * (1 - alpha)];
  }
  function round(v, digits) { var k = Math.pow(10, digits); return Math.round(v * k) / k; }

  // ---- colour texts -------------------------------------------------------------------------
  function hex(rgb) {
    var s = "#";
    for (var i = 0; i < 3; i++) {
      var v = Math.round(clamp01(rgb[i]) * 255).toString(16);
      s += v.length < 2 ? "0" + v : v;
    }
    return s;
  }
  function rgba(rgb, alpha) {
    return "rgba(" + Math.round(clamp01(rgb[0]) * 255) + "," + Math.round(clamp01(rgb[1]) * 255) + "," +
      Math.round(clamp01(rgb[2]) * 255) + "," + round(alpha, 3) + ")";
  }
  function parseHex(text, what) {
    if (typeof text !== "string" || !/^\s*#[0-9a-fA-F]{6}\s*$/.test(text)) throw new Error(what + " is not a #rrggbb colour");
    var v = parseInt(text.trim().slice(1), 16);
    return [(v >> 16 & 255) / 255, (v >> 8 & 255) / 255, (v & 255) / 255];
  }
  function finite(v, what) {
    if (typeof v !== "number" || !isFinite(v)) throw new Error(what + " is not a number");
    return v;
  }

  // ---- analysis -----------------------------------------------------------------------------
  function analyzePixels(px) {
    if (!px || typeof px.length !== "number" || px.length < 4 || px.length % 4 !== 0) throw new Error("pixels: expected RGBA bytes");
    var n = px.length / 4, sr = 0, sg = 0, sb = 0, lstars = new Array(n);
    var bins = [], i, k;
    for (k = 0; k < 36; k++) bins.push({ w: 0, L: 0, a: 0, b: 0, n: 0 });
    for (i = 0; i < n; i++) {
      var r = px[4 * i] / 255, g = px[4 * i + 1] / 255, b = px[4 * i + 2] / 255;
      if (!(r >= 0 && r <= 1 && g >= 0 && g <= 1 && b >= 0 && b <= 1)) throw new Error("pixels: a byte is out of range");
      sr += r; sg += g; sb += b;
      lstars[i] = lstarOf(luminance([r, g, b]));
      var lab = rgbToOklab(r, g, b), C = Math.sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
      if (C < 0.02) continue;
      var h = Math.atan2(lab[2], lab[1]) * 180 / Math.PI;
      if (h < 0) h += 360;
      var bin = bins[Math.floor(h / 10) % 36];
      bin.w += C; bin.L += lab[0]; bin.a += lab[1]; bin.b += lab[2]; bin.n += 1;
    }
    var mean = [sr / n, sg / n, sb / n];
    lstars.sort(function (x, y) { return x - y; });
    function pct(p) { return lstars[Math.min(n - 1, Math.max(0, Math.floor(p * (n - 1))))]; }
    var lmean = 0;
    for (i = 0; i < n; i++) lmean += lstars[i];
    lmean /= n;

    // Seeds: the strongest hue families, at least 40° apart; the mean colour is the neutral.
    var order = bins.map(function (b, idx) { return idx; }).filter(function (idx) { return bins[idx].n > 0; })
      .sort(function (x, y) { return bins[y].w - bins[x].w; });
    var picked = [];
    for (k = 0; k < order.length && picked.length < 3; k++) {
      var ok = true;
      for (var j = 0; j < picked.length; j++) {
        var d = Math.abs(order[k] - picked[j]) * 10;
        if (Math.min(d, 360 - d) < 40) ok = false;
      }
      if (ok) picked.push(order[k]);
    }
    function binColour(idx) {
      var bn = bins[idx], lin = oklabToLinear(bn.L / bn.n, bn.a / bn.n, bn.b / bn.n);
      return [fromLinear(clamp01(lin[0])), fromLinear(clamp01(lin[1])), fromLinear(clamp01(lin[2]))];
    }
    var seeds = picked.map(binColour);
    while (seeds.length < 3) seeds.push(seeds.length ? seeds[seeds.length - 1] : mean);
    return {
      seeds: { primary: hex(seeds[0]), secondary: hex(seeds[1]), tertiary: hex(seeds[2]), neutral: hex(mean) },
      mean: hex(mean),
      lstar: { mean: round(lmean, 2), p10: round(pct(0.1), 2), p90: round(pct(0.9), 2), lo: round(pct(0.01), 2), hi: round(pct(0.99), 2), pixels: true }
    };
  }

  function analyzeSeeds(seeds, l) {
    if (!seeds || typeof seeds !== "object") throw new Error("seeds: expected an object");
    finite(l, "lightness");
    var primary = parseHex(seeds.primary, "seeds.primary");
    var secondary = seeds.secondary !== undefined ? parseHex(seeds.secondary, "seeds.secondary") : primary;
    var tertiary = seeds.tertiary !== undefined ? parseHex(seeds.tertiary, "seeds.tertiary") : secondary;
    var neutral = seeds.neutral !== undefined ? parseHex(seeds.neutral, "seeds.neutral") : primary;
    var m = Math.min(100, Math.max(0, l));
    return {
      seeds: { primary: hex(primary), secondary: hex(secondary), tertiary: hex(tertiary), neutral: hex(neutral) },
      mean: hex(neutral),
      lstar: { mean: round(m, 2), p10: round(Math.max(0, m - 20), 2), p90: round(Math.min(100, m + 12), 2),
               lo: round(Math.max(0, m - 60), 2), hi: round(Math.min(100, m + 16), 2) }
    };
  }

  // ---- themes -------------------------------------------------------------------------------
  function checkAnalysis(a) {
    if (!a || typeof a !== "object" || !a.seeds || !a.lstar) throw new Error("analysis: expected seeds and lstar");
    return { primary: parseHex(a.seeds.primary, "seeds.primary"), neutral: parseHex(a.seeds.neutral, "seeds.neutral"),
             lmean: finite(a.lstar.mean, "lstar.mean") };
  }
  function checkMode(mode) {
    if (mode !== "light" && mode !== "dark") throw new Error("mode must be light or dark");
    return mode === "dark";
  }
  // The key hue and chroma: the brand key's when given, else the primary seed's.
  function keyOf(a, options) {
    var base = a.primary;
    if (options && options.brandKey !== undefined && options.brandKey !== "") base = parseHex(options.brandKey, "brandKey");
    var c = lch(base);
    return { h: c.C < 0.02 ? 287.614 : c.h, C: Math.max(0.06, Math.min(0.16, c.C)), grey: c.C < 0.02 };
  }

  var WHITE = [1, 1, 1], BLACK = [0, 0, 0];

  function buildScheme(analysis, mode, options) {
    var a = checkAnalysis(analysis), dark = checkMode(mode), key = keyOf(a, options);
    var h = key.h, nC = key.grey ? 0.004 : 0.012;
    var ink = dark ? oklch(0.955, nC, h) : oklch(0.22, nC, h);
    var ink2 = dark ? oklch(0.83, nC, h) : oklch(0.42, nC, h);
    var ink3 = dark ? oklch(0.72, nC, h) : oklch(0.47, nC, h);
    var page = dark ? oklch(0.40, 0.03, h) : oklch(0.91, 0.03, h);
    var floatC = dark ? oklch(0.32, 0.01, h) : oklch(0.955, 0.012, h);
    var sheet = dark ? oklch(0.35, 0.01, h) : floatC;
    var toast = dark ? oklch(0.38, 0.01, h) : floatC;
    var keyFill = dark ? oklch(0.76, key.C, h) : oklch(0.78, key.C, h);
    var keyTint = dark ? oklch(0.32, 0.06, h) : oklch(0.92, 0.045, h);
    var keyInk = dark ? oklch(0.77, key.C, h) : oklch(0.50, key.C, h);
    var indicator = dark ? keyFill : oklch(0.60, key.C, h);
    var onKey = oklch(0.22, nC, h);
    var hazeBase = dark ? oklch(0.2, 0.01, h) : oklch(0.98, 0.015, h);
    // A busy or bright picture gets a denser haze so that text on it keeps its contrast.
    var lm = Math.min(100, Math.max(0, a.lmean));
    var hazeAlpha = dark ? 0.62 + 0.1 * (lm / 100) : 0.52 + 0.1 * (1 - lm / 100);
    var paneBase = dark ? oklch(0.25, 0.01, h) : WHITE;
    var paneAlpha = dark ? 0.47 : 0.4;
    var inkRgb = dark ? oklch(0.955, nC, h) : oklch(0.22, nC, h);
    var backdrop = over(hazeBase, hazeAlpha, page);
    var paneOn = over(paneBase, paneAlpha, backdrop);
    var colors = {
      "color-key": hex(keyFill), "color-on-key": hex(onKey), "color-key-tint": hex(keyTint),
      "color-key-ink": hex(keyInk), "color-key-indicator": hex(indicator),
      "color-ink": hex(ink), "color-ink-2": hex(ink2), "color-ink-3": hex(ink3),
      "color-ink-3-page": hex(dark ? ink2 : oklch(0.44, nC, h)),
      "color-selected": hex(ink), "color-on-selected": hex(dark ? onKey : WHITE),
      "color-specular": "rgba(255,255,255,0)",
      "color-separator": rgba(ink, dark ? 0.16 : 0.14), "color-row-pressed": rgba(ink, dark ? 0.1 : 0.08),
      "color-row-selected": rgba(ink, dark ? 0.14 : 0.12),
      "color-page": hex(page), "color-float": hex(floatC), "color-float-sheet": hex(sheet), "color-float-toast": hex(toast),
      "color-raised": rgba(WHITE, dark ? 0.88 : 0.85), "color-raised-rim": rgba(WHITE, dark ? 0.32 : 0.95),
      "color-on-raised": hex(onKey), "color-on-fill": hex(onKey),
      "color-selected-accent": hex(dark ? oklch(0.86, key.C * 0.6, h) : oklch(0.47, key.C, h)),
      "color-selected-highlight": rgba(ink, dark ? 0.12 : 0.08),
      "color-switch-on": hex(dark ? oklch(0.66, key.C, h) : oklch(0.60, key.C, h)),
      "color-switch-off": hex(dark ? oklch(0.52, 0.008, h) : oklch(0.65, 0.008, h)),
      "color-key-glass": rgba(keyFill, 0.8),
      "color-tone": rgba(dark ? BLACK : WHITE, 0.26),
      "color-haze": rgba(hazeBase, hazeAlpha), "color-pane": rgba(paneBase, paneAlpha),
      "color-pane-rim": rgba(WHITE, dark ? 0.1 : 0.5),
      "color-control": rgba(WHITE, dark ? 0.22 : 0.85), "color-control-rim": rgba(WHITE, dark ? 0.32 : 0.95),
      "color-bar": rgba(dark ? oklch(0.2, 0.01, h) : WHITE, dark ? 0.32 : 0.29), "color-bar-rim": rgba(WHITE, dark ? 0.16 : 0.6)
    };
    return {
      mode: mode, look: "wallpaper", colors: colors,
      layers: { toneAlpha: 0.26, hazeBlur: 16 },
      contrast: { inkOnHaze: round(contrast(inkRgb, backdrop), 2), inkOnPane: round(contrast(inkRgb, paneOn), 2),
                  captionOnPane: round(contrast(ink3, paneOn), 2) }
    };
  }

  var SLOT_TURNS = [0, 160, 285, 115, 70, 255, 190, 35, 85, 135, 320, 225];
  var SLOT_L_LIGHT = [0.78, 0.84, 0.84, 0.76, 0.8, 0.75, 0.9, 0.78, 0.78, 0.78, 0.78, 0.9];
  var SLOT_L_DARK = [0.76, 0.8, 0.81, 0.74, 0.67, 0.74, 0.86, 0.74, 0.74, 0.74, 0.74, 0.86];
  var SEMANTIC = { success: 150, destructive: 28, warning: 75, info: 255, record: 27 };

  function family(L, C, h, dark) {
    return {
      fill: hex(oklch(L, C, h)),
      ink: hex(dark ? oklch(Math.max(0.78, L), C, h) : oklch(0.50, C, h)),
      indicator: hex(dark ? oklch(L, C, h) : oklch(0.60, C, h)),
      tint: hex(dark ? oklch(0.30, 0.05, h) : oklch(0.93, 0.045, h))
    };
  }
  // Viénot's deuteranope simulation on linear RGB.
  function deutan(rgb) {
    var r = toLinear(rgb[0]), g = toLinear(rgb[1]), b = toLinear(rgb[2]);
    return [fromLinear(clamp01(0.29275 * r + 0.70725 * g)), fromLinear(clamp01(0.29275 * r + 0.70725 * g)),
            fromLinear(clamp01(-0.02234 * r + 0.02234 * g + b))];
  }
  function distance(x, y) {
    var p = rgbToOklab(x[0], x[1], x[2]), q = rgbToOklab(y[0], y[1], y[2]);
    return Math.sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
  }

  function buildPalette(analysis, mode, options) {
    var a = checkAnalysis(analysis), dark = checkMode(mode), key = keyOf(a, options);
    var levels = dark ? SLOT_L_DARK : SLOT_L_LIGHT, slots = [], fills = [];
    for (var i = 0; i < SLOT_TURNS.length; i++) {
      var h = (key.h + SLOT_TURNS[i]) % 360, L = levels[i];
      var f = family(L, i === 0 ? key.C : 0.15, h, dark);
      slots.push({ fill: f.fill, ink: f.ink, indicator: f.indicator, tint: f.tint, h: round(h, 3), L: round(L, 2) });
      fills.push(parseHex(f.fill, "slot"));
    }
    var worst = Infinity;
    for (var x = 0; x < fills.length; x++) {
      for (var y = x + 1; y < fills.length; y++) worst = Math.min(worst, distance(deutan(fills[x]), deutan(fills[y])));
    }
    var keyFamily = slots[0], semantic = {};
    Object.keys(SEMANTIC).forEach(function (name) {
      semantic[name] = family(dark ? 0.74 : 0.78, name === "record" ? 0.22 : 0.14, SEMANTIC[name], dark);
    });
    var page = dark ? oklch(0.40, 0.03, key.h) : oklch(0.91, 0.03, key.h);
    var pane = dark ? oklch(0.33, 0.025, key.h) : oklch(0.945, 0.02, key.h);
    return {
      mode: mode,
      key: { fill: keyFamily.fill, ink: keyFamily.ink, indicator: keyFamily.indicator, tint: keyFamily.tint, h: round(key.h, 3) },
      onFill: hex(oklch(0.22, 0.01, key.h)),
      slots: slots, semantic: semantic, cvdWorst: round(isFinite(worst) ? worst : 0, 3),
      backdrop: { haze: hex(page), pane: hex(pane) }
    };
  }

  return { analyzePixels: analyzePixels, analyzeSeeds: analyzeSeeds, buildScheme: buildScheme, buildPalette: buildPalette };
})();
