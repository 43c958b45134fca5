// Runs a Pico player's UF2 in the rp2040js emulator and writes down, with its clk_sys cycle,
// every change of one GPIO and every wrap of PWM slice 0 (the player's beat), until the core
// waits for an interrupt with interrupts off, or reaches a cycle limit:
//
//   node pin_trace.mjs RP2040JS_DIR PLAYER.uf2 GPIO MAX_CYCLES > trace
//
// in the trace every player's harness writes (players/common/stream_check.h).
//
// rp2040js has no boot ROM, so this does what the ROM does: it lays the UF2's blocks into flash,
// checks the boot block's CRC-32, copies its 256 bytes to 0x20041F00 and starts there with the
// stack at 0x20042000, so that the project's boot block and start-up run as on the chip.
//
// It only records; judging the trace is the test's business. Exits 1 with a message on a file
// the ROM would refuse.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const [modules, uf2Path, gpioArg, limitArg] = process.argv.slice(2);
if (limitArg === undefined) {
  process.stderr.write('usage: node pin_trace.mjs RP2040JS_DIR PLAYER.uf2 GPIO MAX_CYCLES\n');
  process.exit(2);
}
const { RP2040 } = await import(join(modules, 'dist', 'esm', 'index.js'));

function refuse(why) {
  process.stderr.write(`pin_trace: ${uf2Path}: ${why}\n`);
  process.exit(1);
}

// The boot ROM's CRC-32: polynomial 0x04C11DB7, initial 0xFFFFFFFF, most significant bit first,
// no final xor.
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte << 24;
    for (let bit = 0; bit < 8; bit++) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04c11db7 : crc << 1;
  }
  return crc >>> 0;
}
// The catalogued check value of this CRC, so that the two ends cannot agree on a wrong one.
if (crc32(Buffer.from('123456789')) !== 0x0376e6e7) refuse('the CRC-32 here is wrong');

const FLASH = 0x10000000;
const BOOT2_AT = 0x20041f00;
const mcu = new RP2040();
mcu.logger = { debug() {}, info() {}, warn() {}, error(name, message) { process.stderr.write(`${name}: ${message}\n`); } };

const uf2 = readFileSync(uf2Path);
if (uf2.length === 0 || uf2.length % 512 !== 0) refuse('not a whole number of 512-byte blocks');
for (let at = 0; at < uf2.length; at += 512) {
  const word = (offset) => uf2.readUInt32LE(at + offset);
  if (word(0) !== 0x0a324655 || word(4) !== 0x9e5d5157 || word(508) !== 0x0ab16f30) refuse(`block ${at / 512}: bad magic`);
  if (!(word(8) & 0x2000) || word(28) !== 0xe48bff56) refuse(`block ${at / 512}: not for the RP2040`);
  const address = word(12);
  const size = word(16);
  if (size !== 256 || address % 256 !== 0 || address < FLASH || address + size > FLASH + mcu.flash.length) {
    refuse(`block ${at / 512}: ${size} bytes at 0x${address.toString(16)}, not a page of flash`);
  }
  mcu.flash.set(uf2.subarray(at + 32, at + 32 + size), address - FLASH);
}
const boot2 = mcu.flash.subarray(0, 256);
const stored = Buffer.from(boot2).readUInt32LE(252);
if (crc32(boot2.subarray(0, 252)) !== stored) refuse('the boot block\'s CRC-32 does not check out');
mcu.sram.set(boot2, BOOT2_AT - 0x20000000);
mcu.core.SP = 0x20042000;
mcu.core.PC = BOOT2_AT;

const gpio = Number(gpioArg);
const limit = Number(limitArg);
const out = [];
const flush = () => {
  if (out.length) process.stdout.write(out.join(''));
  out.length = 0;
};

// The clock advances by each instruction's cycles at the current clk_sys; a wrap due inside an
// instruction is placed at its cycle within it.
let cycle = 0;
let nanosAt = 0;
const cycleNow = () => cycle + Math.round(((mcu.clock.nanos - nanosAt) * mcu.clkSys) / 1e9);
const slice0 = mcu.pwm.channels[0];
const wrap = slice0.wrap.bind(slice0);
// Only a running slice wraps on the chip (the emulator also calls this when a stopped slice's
// divider is written).
slice0.wrap = () => {
  if (slice0.csr & 1) out.push(`beat ${cycleNow()}\n`);
  wrap();
};
let level = 0;
mcu.gpio[gpio].addListener(() => {
  const now = mcu.gpio[gpio].outputValue ? 1 : 0;
  if (now === level) return;
  level = now;
  out.push(`pin ${cycle} ${now}\n`);
});

let how = 'limit';
while (cycle < limit) {
  if (mcu.core.waiting) {
    if (mcu.core.PM) {
      how = 'done';
      break;
    }
    const nanos = mcu.clock.nanosToNextAlarm;
    if (nanos <= 0) {
      how = 'crashed';
      break;
    }
    nanosAt = mcu.clock.nanos;
    mcu.clock.tick(nanos);
    cycle += Math.round((nanos * mcu.clkSys) / 1e9);
    continue;
  }
  const before = cycle;
  const cycles = mcu.core.executeInstruction();
  nanosAt = mcu.clock.nanos;
  mcu.clock.tick((cycles * 1e9) / mcu.clkSys);
  cycle = before + cycles;
  if (out.length > 4096) flush();
}
const pin = mcu.gpio[gpio];
const driven = (mcu.sio.gpioOutputEnable >>> gpio) & 1;
out.push(`stop ${cycle} ${how} ${pin.outputValue ? 1 : 0} ${driven}\n`);
flush();
