// Draws ZPL labels as a label printer would, with an independent renderer (npm zpl-renderer-js,
// installed by tools/setup --tests), and writes each label as PNG (for a barcode decoder) and as
// binary PGM (for the test to read its pixels).
// usage: node render_zpl.cjs MODULES_DIR IN.zpl WIDTH_MM HEIGHT_MM DOTS_PER_MM OUT_PREFIX
const fs = require("node:fs");
const zlib = require("node:zlib");
// An 8-bit PNG (grey, grey and alpha, RGB or RGBA, not interlaced) as grey levels on white.
function pgm(png) {
  let at = 8, w = 0, h = 0, type = 0, depth = 0; const idat = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at), kind = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + len);
    if (kind === "IHDR") { w = body.readUInt32BE(0); h = body.readUInt32BE(4); depth = body[8]; type = body[9]; }
    if (kind === "IDAT") idat.push(body);
    at += 12 + len;
  }
  const bpp = {0: 1, 2: 3, 4: 2, 6: 4}[type];
  if (depth !== 8 || !bpp) throw new Error("PNG of depth " + depth + " type " + type);
  const raw = zlib.inflateSync(Buffer.concat(idat)), stride = w * bpp;
  const out = Buffer.alloc(w * h), prev = Buffer.alloc(stride), cur = Buffer.alloc(stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)]; raw.copy(cur, 0, y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      let p = 0;
      if (f === 1) p = a; else if (f === 2) p = b; else if (f === 3) p = (a + b) >> 1;
      else if (f === 4) { const q = a + b - c, pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c); p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      cur[i] = (cur[i] + p) & 255;
    }
    for (let x = 0; x < w; x++) {
      let v = type === 2 || type === 6 ? Math.round((cur[x * bpp] + cur[x * bpp + 1] + cur[x * bpp + 2]) / 3) : cur[x * bpp];
      if (type >= 4) { const alpha = cur[x * bpp + bpp - 1]; v = Math.round((v * alpha + 255 * (255 - alpha)) / 255); }
      out[y * w + x] = v;
    }
    cur.copy(prev);
  }
  return Buffer.concat([Buffer.from(`P5\n${w} ${h}\n255\n`), out]);
}
(async () => {
  const [modules, input, wmm, hmm, dpmm, prefix] = process.argv.slice(2);
  const { ready } = require(require("node:path").join(modules, "zpl-renderer-js"));
  const { api } = await ready;
  const labels = await api.zplToBase64MultipleAsync(fs.readFileSync(input, "utf8"), +wmm, +hmm, +dpmm);
  labels.forEach((b64, i) => {
    const png = Buffer.from(b64, "base64");
    fs.writeFileSync(`${prefix}-${i}.png`, png);
    fs.writeFileSync(`${prefix}-${i}.pgm`, pgm(png));
  });
  process.exit(0);
})().catch((e) => { console.error(String(e)); process.exit(1); });
