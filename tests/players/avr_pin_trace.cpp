// Runs an AVR firmware in simavr and writes down, with its cycle, every change of one pin of
// port B and every compare match of the players' timer (1 A, or 0 A on the ATtiny85), until the CPU sleeps with
// interrupts off, crashes, or reaches a cycle limit:
//
//   avr_pin_trace MCU HZ PIN FIRMWARE.elf|FIRMWARE.hex MAX_CYCLES [HANDLERS] > trace
//
// PIN is the bit of port B (5 for PB5). The trace is the one every player's harness writes:
//
//   beat CYCLE           the timer's compare flag rose
//   pin CYCLE LEVEL      the pin changed to LEVEL (0 or 1)
//   stop CYCLE HOW PORT DDR   HOW is done (asleep with interrupts off), crashed or limit;
//                        PORT and DDR are the pin's bits in PORTB and DDRB at that moment
//
// With HANDLERS it also writes there how long interrupts were held off, for a player that plays
// from an interrupt beside others:
//
//   handler VECTOR ENTER EXIT   a handler ran from its vector's call to its reti
//   off START END               the longest stretch the main program ran with interrupts off
//
// It only records; judging the trace is the test's business.
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_hex.h>
#include <avr_ioport.h>
#include <avr_uart.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// simavr keeps the core and the firmware it loaded until the process ends, with nothing to free
// them; under AddressSanitizer that is no leak worth reporting.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

struct Handler {
  avr_t* avr = nullptr;
  std::FILE* out = nullptr;
  int vector = 0;
  unsigned long long entered = 0;
};

void on_running(avr_irq_t*, uint32_t value, void* param) {
  auto* h = static_cast<Handler*>(param);
  if (value) {
    h->entered = h->avr->cycle;
  } else {
    std::fprintf(h->out, "handler %d %llu %llu\n", h->vector, h->entered, static_cast<unsigned long long>(h->avr->cycle));
  }
}

struct Recorder {
  avr_t* avr = nullptr;
  std::FILE* out = stdout;
  uint32_t level = 0;
  uint16_t ctc_register = 0;  // the data address of the timer's register with its CTC bit
  uint8_t ctc_bit = 0;
};

void on_pin(avr_irq_t*, uint32_t value, void* param) {
  auto* r = static_cast<Recorder*>(param);
  uint32_t level = value ? 1 : 0;
  if (level == r->level) return;
  r->level = level;
  std::fprintf(r->out, "pin %llu %u\n", static_cast<unsigned long long>(r->avr->cycle), level);
}

void on_beat(avr_irq_t*, uint32_t value, void* param) {
  auto* r = static_cast<Recorder*>(param);
  // Every player counts its samples with the timer in CTC mode; the same timer in another mode is
  // the Arduino core's (PWM for analogWrite) before and after a sketch's stream plays.
  if (value && (r->avr->data[r->ctc_register] & r->ctc_bit)) {
    std::fprintf(r->out, "beat %llu\n", static_cast<unsigned long long>(r->avr->cycle));
  }
}

// simavr's own messages would mix with the trace on standard output.
void log_to_stderr(avr_t*, const int level, const char* format, va_list ap) {
  if (level <= LOG_ERROR) std::vfprintf(stderr, format, ap);
}

// The players' timer on each chip, from its avr/io header: the vector number of its compare
// match A, and where its CTC bit is (WGM12 in TCCR1B, or WGM01 in TCCR0A).
struct BeatTimer {
  int vector;
  uint16_t ctc_register;
  uint8_t ctc_bit;
};

BeatTimer beat_timer(const std::string& mcu) {
  if (mcu == "atmega2560") return {17, 0x81, 1 << 3};
  if (mcu == "atmega328p") return {11, 0x81, 1 << 3};
  if (mcu == "attiny85") return {10, 0x4a, 1 << 1};  // timer 0: the ATtiny85 player counts there
  return {-1, 0, 0};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: avr_pin_trace MCU HZ PIN FIRMWARE.elf MAX_CYCLES [HANDLERS]\n");
    return 2;
  }
  const std::string mcu = argv[1];
  const auto hz = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto pin = static_cast<int>(std::strtol(argv[3], nullptr, 10));
  const char* elf = argv[4];
  const unsigned long long limit = std::strtoull(argv[5], nullptr, 10);
  if (hz == 0 || pin < 0 || pin > 7) {
    std::fprintf(stderr, "avr_pin_trace: give the clock in Hz and a bit of port B\n");
    return 2;
  }
  const BeatTimer timer = beat_timer(mcu);
  const int vector = timer.vector;
  if (vector < 0) {
    std::fprintf(stderr, "avr_pin_trace: no timer vector known for %s\n", mcu.c_str());
    return 2;
  }
  avr_global_logger_set(log_to_stderr);

  // An Intel HEX file (what avrdude flashes, brimlet-image's output) is read by simavr's own
  // reader and laid into flash as a programmer writes it; anything else is taken as an ELF.
  const std::string name = elf;
  const bool hex = name.size() > 4 && name.compare(name.size() - 4, 4, ".hex") == 0;
  auto firmware = std::make_unique<elf_firmware_t>();
  std::memset(firmware.get(), 0, sizeof *firmware);
  ihex_chunk_p chunks = nullptr;
  const int chunk_count = hex ? read_ihex_chunks(elf, &chunks) : 0;
  if (hex ? chunk_count <= 0 : elf_read_firmware(elf, firmware.get()) != 0) {
    std::fprintf(stderr, "avr_pin_trace: cannot read %s\n", elf);
    return 2;
  }
  avr_t* avr = avr_make_mcu_by_name(mcu.c_str());
  if (!avr) {
    std::fprintf(stderr, "avr_pin_trace: simavr does not know %s\n", mcu.c_str());
    return 2;
  }
  avr_init(avr);
  avr->frequency = hz;
  if (hex) {
    for (int i = 0; i < chunk_count; ++i) {
      if (chunks[i].baseaddr + chunks[i].size > avr->flashend + 1) {
        std::fprintf(stderr, "avr_pin_trace: %s: %u bytes at %u are beyond the flash\n", elf,
                     static_cast<unsigned>(chunks[i].size), static_cast<unsigned>(chunks[i].baseaddr));
        return 2;
      }
      avr_loadcode(avr, chunks[i].data, chunks[i].size, chunks[i].baseaddr);
    }
    free_ihex_chunks(chunks);
  } else {
    avr_load_firmware(avr, firmware.get());
  }

  // simavr's UARTs print what a sketch sends on standard output, the trace's, and sleep when
  // the firmware polls them: neither, here.
  for (const char uart : {'0', '1', '2', '3'}) {
    uint32_t flags = 0;
    avr_ioctl(avr, static_cast<uint32_t>(AVR_IOCTL_UART_SET_FLAGS(uart)), &flags);
  }

  Recorder recorder;
  recorder.avr = avr;
  recorder.ctc_register = timer.ctc_register;
  recorder.ctc_bit = timer.ctc_bit;
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), static_cast<uint8_t>(pin)), on_pin, &recorder);
  avr_irq_register_notify(avr_get_interrupt_irq(avr, static_cast<uint8_t>(vector)) + AVR_INT_IRQ_PENDING,
                          on_beat, &recorder);

  std::FILE* handlers = nullptr;
  std::vector<Handler> watched;
  if (argc == 7) {
    handlers = std::fopen(argv[6], "w");
    if (!handlers) {
      std::fprintf(stderr, "avr_pin_trace: cannot write %s\n", argv[6]);
      return 2;
    }
    watched.resize(avr->interrupts.vector_count);
    for (std::size_t i = 0; i < watched.size(); ++i) {
      avr_int_vector_t* v = avr->interrupts.vector[i];
      watched[i] = {avr, handlers, v->vector, 0};
      avr_irq_register_notify(v->irq + AVR_INT_IRQ_RUNNING, on_running, &watched[i]);
    }
  }

  // The main program's own stretches with interrupts off are seen an instruction at a time
  // (avr_run runs one): those that begin outside any handler, once the program has first let
  // interrupts in (a chip starts from reset with them off).
  unsigned long long off_start = 0, off_longest = 0, off_at = 0;
  bool off = false, started = false;
  const char* how = "limit";
  while (avr->cycle < limit) {
    int state = avr_run(avr);
    if (state == cpu_Done) { how = "done"; break; }
    if (state == cpu_Crashed) { how = "crashed"; break; }
    if (!handlers) continue;
    const bool in_handler = avr->interrupts.running_ptr > 0;
    started = started || avr->sreg[S_I];
    if (!started) continue;
    if (!off && !avr->sreg[S_I] && !in_handler) {
      off = true;
      off_start = avr->cycle;
    } else if (off && (avr->sreg[S_I] || in_handler)) {
      off = false;
      if (avr->cycle - off_start > off_longest) {
        off_longest = avr->cycle - off_start;
        off_at = off_start;
      }
    }
  }
  if (handlers) {
    std::fprintf(handlers, "off %llu %llu\n", off_at, off_at + off_longest);
    if (std::fclose(handlers) != 0) return 1;
  }
  avr_ioport_state_t port{};
  avr_ioctl(avr, AVR_IOCTL_IOPORT_GETSTATE('B'), &port);
  std::fprintf(recorder.out, "stop %llu %s %u %u\n", static_cast<unsigned long long>(avr->cycle), how,
               static_cast<unsigned>((port.port >> pin) & 1), static_cast<unsigned>((port.ddr >> pin) & 1));
  avr_terminate(avr);
  return std::fflush(recorder.out) == 0 ? 0 : 1;
}
