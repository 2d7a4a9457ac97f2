#include "console/tone.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>

#include "runtime/runtime_error.h"

namespace archex {
namespace {

using platform::kCountsPerPeriod;

// Rounds to a whole number, halves to even (infinity stays infinity).
double round_half_even(double x) {
  double whole = std::floor(x);
  double rest = x - whole;
  if (rest > 0.5) return whole + 1;
  if (rest < 0.5) return whole;
  return std::fmod(whole, 2.0) == 0 ? whole : whole + 1;
}

}  // namespace

TonePlayer::TonePlayer(platform::Clock& clock, platform::Speaker& speaker, Program& program)
    : clock_(clock), speaker_(speaker), program_(program) {}

int64_t TonePlayer::now_counts() {
  return platform::counts_from_ns(clock_.now_ns() - origin_ns_);
}

int64_t TonePlayer::ns_at(int64_t counts) const {
  return origin_ns_ + platform::ns_from_counts(counts);
}

void TonePlayer::retire(int64_t now) {
  while (!notes_.empty() && notes_.front().end <= now) notes_.pop_front();
}

int TonePlayer::waiting_at(int64_t now) const {
  return static_cast<int>(
      std::count_if(notes_.begin(), notes_.end(), [now](const Note& n) { return n.start > now; }));
}

uint32_t TonePlayer::periods_left_at(int64_t now) const {
  if (notes_.empty() || notes_.front().start > now || notes_.front().end <= now) return 0;
  // Counted off at every period boundary after the start; a period begun counts as left.
  return static_cast<uint32_t>((notes_.front().end - now + kCountsPerPeriod - 1) /
                               kCountsPerPeriod);
}

int64_t TonePlayer::wait_over_at(int64_t now) const {
  // Waiting: more than one note in the queue, or more than one period left of the sounding note.
  // The notes lie back to back, so that holds until one period before the last note starts, or,
  // when the last note is the sounding one, until one period before it ends. A single note that
  // has not started yet waits alone and nothing sounds: no wait.
  if (notes_.empty()) return now;
  const Note& last = notes_.back();
  if (notes_.size() == 1 && now < last.start) return now;
  int64_t over = (notes_.size() >= 2 ? last.start : last.end) - kCountsPerPeriod;
  return std::max(now, over);
}

int TonePlayer::notes_waiting() {
  int64_t now = now_counts();
  retire(now);
  return waiting_at(now);
}

uint32_t TonePlayer::periods_left() {
  int64_t now = now_counts();
  retire(now);
  return periods_left_at(now);
}

bool TonePlayer::sounding() {
  retire(now_counts());
  return !notes_.empty();
}

void TonePlayer::tone(int16_t frequency, float duration) {
  // 1 and 2: the sign bit first (-0 included), then +0 stops the player.
  if (std::signbit(duration) || std::isnan(duration)) raise_error(kIllegalFunctionCall);
  if (duration == 0) {
    stop();
    return;
  }
  // 3 and 4: the duration must round to at most 65535; the count is taken from the duration
  // itself (0.01 x 22 rounds to 0) in single precision.
  if (round_half_even(duration) > 65535) raise_error(kIllegalFunctionCall);
  float product = duration * 22.0f;
  auto count = static_cast<uint32_t>(std::min(round_half_even(product), 65535.0));
  if (count == 0) return;

  // 5: the wait, with the Break poll on every pass. The clock sleeps until the wait is over,
  // in slices short enough for a Break to be taken promptly.
  for (;;) {
    int64_t now = now_counts();
    retire(now);
    int64_t over = wait_over_at(now);
    if (now >= over) break;
    program_.break_poll();
    int64_t t = clock_.now_ns();
    int64_t wake = std::min(ns_at(over), t + kPollIntervalNs);
    if (wake > t) clock_.sleep(std::chrono::nanoseconds(wake - t));
  }

  // 6: the note; the frequency is looked at only now.
  if (frequency < 0 || (frequency >= 1 && frequency <= 36)) raise_error(kIllegalFunctionCall);
  uint16_t divisor =
      frequency == 0 ? kSilentDivisor : static_cast<uint16_t>(kDivisorClock / frequency);
  uint32_t periods = std::min<uint32_t>(count + count / 2, 65535);

  // 7 and 8: into the queue, which after the wait holds at most one note, and the player starts
  // when it is idle.
  int64_t now = now_counts();
  retire(now);
  assert(waiting_at(now) < kQueueCapacity);
  int64_t start;
  if (notes_.empty()) {
    bells_.clear();  // notes of the player's last run, over by now
    origin_ns_ = clock_.now_ns();
    start = kCountsPerPeriod;  // the player's first period
    if (!lists_joined_) {
      lists_joined_ = true;
      program_.add_end_action([this] { stop(); });
      program_.add_reset_action([this] { drop_queue(); });
    }
  } else {
    start = notes_.back().end;
  }
  notes_.push_back({divisor, periods, start, start + int64_t{periods} * kCountsPerPeriod});
  speaker_.play(divisor, periods, ns_at(start));
  if (!speaker_.sounds() && fallback_bell_ && frequency != 0) {
    bells_.push_back(start);
    ring_due_bells();
  }
}

void TonePlayer::ring_due_bells() {
  // A note starting within its first period counts as started: the player's first period is
  // only the timer being switched.
  int64_t now = now_counts();
  while (!bells_.empty() && bells_.front() <= now + kCountsPerPeriod) {
    bells_.pop_front();
    fallback_bell_();
  }
}

void TonePlayer::stop() {
  retire(now_counts());
  if (!notes_.empty()) speaker_.silence(clock_.now_ns());
  notes_.clear();
  bells_.clear();
}

void TonePlayer::drop_queue() {
  int64_t now = now_counts();
  retire(now);
  size_t before = notes_.size();
  while (!notes_.empty() && notes_.back().start > now) notes_.pop_back();
  while (!bells_.empty() && bells_.back() > now) bells_.pop_back();
  if (notes_.size() == before) return;
  // The speaker drops everything it was handed; the sounding note is handed over again from the
  // start of its current period, which has passed, so it sounds on from now to its end.
  speaker_.silence(clock_.now_ns());
  if (!notes_.empty()) {
    const Note& n = notes_.front();
    uint32_t left = periods_left_at(now);
    speaker_.play(n.divisor, left, ns_at(n.end - int64_t{left} * kCountsPerPeriod));
  }
}

void TonePlayer::wait_until_quiet() {
  for (;;) {
    retire(now_counts());
    if (notes_.empty()) return;
    int64_t t = clock_.now_ns();
    int64_t end = ns_at(notes_.back().end);
    if (end > t) clock_.sleep(std::chrono::nanoseconds(end - t));
  }
}

void TonePlayer::bell() {
  wait_until_quiet();
  if (!speaker_.sounds() && fallback_bell_) {
    fallback_bell_();
    return;
  }
  speaker_.play(kBellDivisor, kBellPeriods, clock_.now_ns());
  clock_.sleep(
      std::chrono::nanoseconds(platform::ns_from_counts(int64_t{kBellPeriods} * kCountsPerPeriod)));
}

}  // namespace archex
