// Runs the reference SILK codec (npm silk-wasm) as a black box for the SILK
// tests and benchmark. Jobs follow the module folder, four words each:
//   encode <input rate> <in.pcm> <out.silk>
//   decode <output rate> <in.silk> <out.pcm>
//   time <output rate> <in.silk> <rounds>   (prints microseconds per decode call)
//   time-encode <input rate> <in.pcm> <rounds>   (prints microseconds per encode call)
// A .silk file is the byte 0x02, "#!SILK_V3", then per packet a 16-bit
// little-endian length and the payload.
'use strict';
const fs = require('fs');
const path = require('path');

async function run(silk, command, rate, input, output) {
  const data = fs.readFileSync(input);
  if (command === 'encode') {
    fs.writeFileSync(output, (await silk.encode(data, rate)).data);
  } else if (command === 'decode') {
    fs.writeFileSync(output, (await silk.decode(data, rate)).data);
  } else if (command === 'time' || command === 'time-encode') {
    const code = command === 'time' ? silk.decode : silk.encode;
    const rounds = Number(output);
    await code(data, rate);
    const start = process.hrtime.bigint();
    for (let i = 0; i < rounds; ++i) await code(data, rate);
    const elapsed = Number(process.hrtime.bigint() - start) / 1000;
    console.log((elapsed / rounds).toFixed(1));
  } else {
    throw new Error('unknown command ' + command);
  }
}

async function main() {
  const [moduleDir, ...jobs] = process.argv.slice(2);
  const silk = require(path.join(moduleDir, 'node_modules', 'silk-wasm'));
  for (let i = 0; i + 3 < jobs.length; i += 4) {
    await run(silk, jobs[i], Number(jobs[i + 1]), jobs[i + 2], jobs[i + 3]);
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
