// The tone player and the tone operation: notes on the PC speaker, queued while they sound.
//
// On the PC the player runs from the timer interrupt, one tick per player period (2048 timer
// counts). Linux has no such interrupt, so the player is a timeline on the clock: a note queued
// while the player is idle starts one player period later (at the player's first period, as when
// the timer has just been switched), every later note at the end of the one before, so notes
// follow each other without a gap. Which note sounds, how many notes wait in the queue and how
// many periods the sounding note has left are read off the clock: a note is taken out of the
// queue at the moment it starts sounding, and its periods are counted off at every period
// boundary after that. Every note goes to the speaker when it is queued, with its start time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "platform/process/clock.h"
#include "platform/sound/speaker.h"
#include "runtime/program.h"

namespace archex {

class TonePlayer {
 public:
  // The queue holds at most this many notes not yet started.
  static constexpr int kQueueCapacity = 38;
  // The divisors of a note are computed with this clock rate (the timer runs at kTimerHz).
  static constexpr int32_t kDivisorClock = 1193180;
  // The divisor of a frequency-0 note: about 66 kHz, which no speaker reproduces.
  static constexpr uint16_t kSilentDivisor = 18;
  // The bell: the BIOS beep at divisor 1331 (about 896 Hz) for 291 player periods (0.4995 s).
  static constexpr uint16_t kBellDivisor = 1331;
  static constexpr uint32_t kBellPeriods = 291;
  // While tone waits, the Break poll runs at least this often.
  static constexpr int64_t kPollIntervalNs = 5000000;

  // The player puts its actions on the program's end and reset lists when it first starts, so
  // it must live as long as the program.
  TonePlayer(platform::Clock& clock, platform::Speaker& speaker, Program& program);

  // frequency in Hz, duration in clock ticks: queues one note and returns, after waiting (with
  // the Break poll) while more than one note waits or the sounding note has more than one
  // period left. A duration of +0 stops the player instead. Raises 5 for a negative duration
  // (-0 too), one that rounds above 65535 or is not a number, and for a frequency from 1 to 36
  // or below 0 (tested after the wait).
  void tone(int16_t frequency, float duration);

  // Silences the speaker and empties the queue: the end action, and tone with duration +0.
  void stop();
  // Whether the player runs: a note sounds or waits.
  bool sounding();
  // Blocks until the last queued note has ended (no Break poll).
  void wait_until_quiet();
  // The console's bell (control byte 7): waits for a tone still playing to end, then sounds the
  // BIOS beep and, like the BIOS, returns when the beep is over. On a speaker that sounds
  // nothing it rings the fallback instead (the terminal's own bell), without the beep's wait.
  void bell();
  // The terminal's own bell. On a speaker that sounds nothing (no sound device, a server, a
  // session over SSH) it also rings once for every note that is not silence, when the note
  // starts: at once for a note queued while the player is idle, later ones from ring_due_bells.
  void set_fallback_bell(std::function<void()> ring) { fallback_bell_ = std::move(ring); }
  // Rings the fallback bell of every note that has started since; whoever waits while notes
  // play (the pause after an alert's tones) calls it as it wakes.
  void ring_due_bells();

  // The player's counters as its interrupt would see them now.
  int notes_waiting();
  uint32_t periods_left();

 private:
  // Times are timer counts since origin_ns_, the start of the player's current run.
  struct Note {
    uint16_t divisor;
    uint32_t periods;
    int64_t start;
    int64_t end;
  };

  int64_t now_counts();
  int64_t ns_at(int64_t counts) const;
  // Drops the notes that have ended; the player stops when none is left.
  void retire(int64_t now);
  int waiting_at(int64_t now) const;
  uint32_t periods_left_at(int64_t now) const;
  // The first moment from now on when tone may queue its note (the wait of tone is over).
  int64_t wait_over_at(int64_t now) const;
  // The reset action: the notes not yet started are dropped; a sounding note plays on.
  void drop_queue();

  platform::Clock& clock_;
  platform::Speaker& speaker_;
  Program& program_;
  std::deque<Note> notes_;  // the sounding note (once started), then the queue
  int64_t origin_ns_ = 0;
  bool lists_joined_ = false;
  std::function<void()> fallback_bell_;
  std::deque<int64_t> bells_;  // start times (timer counts) of notes whose bell has not rung
};

}  // namespace archex
