// state.h -- the bytes of a QuendralState, and one step of the average on
// them. Not installed: the host sees QUENDRAL_STATE_SIZE opaque bytes.
#ifndef QUENDRAL_STREAM_STATE_H
#define QUENDRAL_STREAM_STATE_H

#include "QuendralStream.h"
#include "../common/average.h"
#include "../common/lanetypes.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// The same bytes on every target: the layout below has every field at its
// natural offset with no padding, and every target is little-endian with
// IEEE floats.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "a QuendralState is little-endian on every target"
#endif

namespace quendral_stream {

// "QStr" as the first four bytes, then the layout's version. A new layout
// takes a new version, so that a state of the old one is refused rather
// than misread.
const uint32_t kMagic = 0x72745351u;
const uint32_t kVersion = 1;

// Everything inline below has internal linkage, as average.h explains: this
// header is compiled into the SSE2 and the AVX2 translation units, and the
// linker must not keep an AVX2 copy of a helper for the SSE2 code.
namespace {

// The state after the last bar and the state before it: Amend starts again
// from the second. Before the first bar (bars == 0) every average is 0.
struct Layout {
    uint32_t magic, version;
    int32_t period, rsPeriod;
    float multiplier;
    float last;     // the input of the last bar
    float previous; // the input of the bar before it: the last bar's move starts there
    uint32_t reserved0;
    uint64_t bars; // bars taken; the next is index `bars` of the series
    double upAvg, downAvg, smoothed;
    double upBefore, downBefore, smoothedBefore;
    uint64_t reserved1;
};

static_assert(sizeof(Layout) == QUENDRAL_STATE_SIZE, "a state is QUENDRAL_STATE_SIZE bytes");
static_assert(sizeof(QuendralState) == QUENDRAL_STATE_SIZE, "QuendralState has no padding");
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double");
static_assert(offsetof(Layout, magic) == 0 && offsetof(Layout, version) == 4 &&
                  offsetof(Layout, period) == 8 && offsetof(Layout, rsPeriod) == 12 &&
                  offsetof(Layout, multiplier) == 16 && offsetof(Layout, last) == 20 &&
                  offsetof(Layout, previous) == 24 && offsetof(Layout, reserved0) == 28 &&
                  offsetof(Layout, bars) == 32 && offsetof(Layout, upAvg) == 40 &&
                  offsetof(Layout, downAvg) == 48 && offsetof(Layout, smoothed) == 56 &&
                  offsetof(Layout, upBefore) == 64 && offsetof(Layout, downBefore) == 72 &&
                  offsetof(Layout, smoothedBefore) == 80 && offsetof(Layout, reserved1) == 88,
              "the state's layout is the same on every target");

// The state as three rows of 32 bytes, the views the lanes of AVX2 read and
// write whole (QuendralStreamAvx2.cpp), each four 8-byte words:
//   head    magic and version (the tag), period and rsPeriod, multiplier
//           and last, previous and reserved0
//   chain   bars, upAvg, downAvg, smoothed: the state after the last bar
//   before  upBefore, downBefore, smoothedBefore, reserved1
const size_t kRowBytes = 32;
const size_t kHeadRow = offsetof(Layout, magic), kChainRow = offsetof(Layout, bars),
             kBeforeRow = offsetof(Layout, upBefore);
// Where the chain row, stored as read, puts upAvg, downAvg and smoothed on
// upBefore, downBefore and smoothedBefore (and bars on smoothed, which the
// new chain row then covers): a push keeps the state before its bar in one
// store.
const size_t kChainAsBefore = kBeforeRow - (offsetof(Layout, upAvg) - kChainRow);

static_assert(kChainRow == kHeadRow + kRowBytes && kBeforeRow == kChainRow + kRowBytes &&
                  sizeof(Layout) == kBeforeRow + kRowBytes,
              "three rows, one after the other");
static_assert(offsetof(Layout, upAvg) == kChainRow + 8 && offsetof(Layout, downAvg) == kChainRow + 16 &&
                  offsetof(Layout, smoothed) == kChainRow + 24,
              "the chain row is bars, upAvg, downAvg, smoothed");
static_assert(offsetof(Layout, downBefore) == kBeforeRow + 8 && offsetof(Layout, smoothedBefore) == kBeforeRow + 16 &&
                  kChainAsBefore == offsetof(Layout, smoothed),
              "the chain row stored at kChainAsBefore gives the before row");
static_assert(offsetof(Layout, rsPeriod) == offsetof(Layout, period) + 4 &&
                  offsetof(Layout, previous) == offsetof(Layout, last) + 4,
              "period and rsPeriod one 8-byte word, last and previous another");

// The tag's 8 bytes: magic, then version.
const uint64_t kTag = uint64_t(kVersion) << 32 | kMagic;

// `bits` at byte `at` of the state, in 8-byte word `word` of the row from
// byte `row`; 0 if the field is in another word.
constexpr uint64_t inWord(size_t row, int word, size_t at, uint64_t bits)
{
    return (at - row) / 8 == size_t(word) ? bits << ((at - row) % 8 * 8) : 0;
}

// What must hold of word `word` of a row for a block to be a state: the bits
// that must be the tag's (tagBits), and the bits that must be 0 once the tag
// is taken off (checkedBits: the tag, the signs of period and rsPeriod, the
// reserved bytes).
constexpr uint64_t tagBits(size_t row, int word) { return inWord(row, word, offsetof(Layout, magic), kTag); }
constexpr uint64_t checkedBits(size_t row, int word)
{
    return inWord(row, word, offsetof(Layout, magic), ~uint64_t(0)) |
           inWord(row, word, offsetof(Layout, period), 0x80000000u) |
           inWord(row, word, offsetof(Layout, rsPeriod), 0x80000000u) |
           inWord(row, word, offsetof(Layout, reserved0), 0xFFFFFFFFu) |
           inWord(row, word, offsetof(Layout, reserved1), ~uint64_t(0));
}

// Copied, not cast: the host's block is bytes, of any alignment.
inline Layout unpack(const QuendralState &s)
{
    Layout l;
    memcpy(&l, &s, sizeof l);
    return l;
}

inline void pack(const Layout &l, QuendralState &s) { memcpy(&s, &l, sizeof l); }

// One field, read or written in place, for the calls that take one bar:
// a whole block copied to the stack, changed field by field and copied back
// would load 16 bytes across fresh 8-byte stores, which the processor
// cannot forward, on every symbol.
#define QUENDRAL_FIELD(name) offsetof(quendral_stream::Layout, name)

template <class T>
inline T field(const QuendralState &s, size_t at)
{
    T v;
    memcpy(&v, s.opaque + at, sizeof v);
    return v;
}

template <class T>
inline void setField(QuendralState &s, size_t at, T v)
{
    memcpy(s.opaque + at, &v, sizeof v);
}

// 0 for a state, anything else for a block that is not one: the tag, the
// signs of the periods and the reserved bytes, compared as words, so that a
// check of many states takes no branch per state.
inline uint64_t notAState(const QuendralState &s)
{
    const uint64_t signs = checkedBits(kHeadRow, 1); // of period and rsPeriod, one word
    return (field<uint64_t>(s, QUENDRAL_FIELD(magic)) ^ kTag) | (field<uint64_t>(s, QUENDRAL_FIELD(period)) & signs) |
           field<uint32_t>(s, QUENDRAL_FIELD(reserved0)) | field<uint64_t>(s, QUENDRAL_FIELD(reserved1));
}

// The constants of a state, made from its parameters as Quendral makes
// them. Its own four doubles, not average.h's Parameters: with that struct
// (as base or member) clang's sanitizer build adds blend's last two
// operands the other way round in oneBarEachOf's Amend than in its Push
// (addsd keeps its first operand's NaN), and where x and smoothed are
// different NaNs, Push and Amend then leave different smoothed bytes.
struct Constants {
    double alpha, rsAlpha, rsKeep, multiplier;
    uint64_t period;
    int32_t ofPeriod, ofRsPeriod;

    Constants() : ofPeriod(-1), ofRsPeriod(-1) {}

    // Neighbouring symbols mostly share their parameters; the divisions are
    // then made once.
    void of(int32_t p, int32_t rs, float m)
    {
        if (p != ofPeriod)
            alpha = weightOfPeriod(p), period = uint64_t(p), ofPeriod = p;
        if (rs != ofRsPeriod)
            rsAlpha = weightOfPeriod(rs), rsKeep = 1.0 - rsAlpha, ofRsPeriod = rs;
        multiplier = m;
    }

    void of(const Layout &l) { of(l.period, l.rsPeriod, l.multiplier); }
};

struct Chain {
    double upAvg, downAvg, smoothed;
};

// Step i of the series, x its input and p the one before: Quendral's step.
// Index 0 passes through and leaves every average where it is, at 0.
// Forced inline: on 32-bit x86 a float comes back from a call on the x87
// stack, as average.h's magnitude() explains.
QUENDRAL_INLINE float stepAt(Chain &c, const Constants &k, uint64_t i, float x, float p)
{
    if (i == 0)
        return x;
    c.upAvg = moveAverage(c.upAvg, k.rsKeep, static_cast<double>(rise(x, p)) * k.rsAlpha);
    c.downAvg = moveAverage(c.downAvg, k.rsKeep, static_cast<double>(rise(p, x)) * k.rsAlpha);
    c.smoothed = i > k.period
                     ? blend(c.smoothed, static_cast<double>(x),
                             weightOf(strengthOf(c.upAvg, c.downAvg), k.multiplier, k.alpha))
                     : static_cast<double>(x);
    return static_cast<float>(c.smoothed);
}

inline Chain chainAfter(const Layout &l)
{
    if (l.bars == 0)
        return Chain{0.0, 0.0, 0.0};
    return Chain{l.upAvg, l.downAvg, l.smoothed};
}

} // namespace

// What Feed, FeedDoubles and Rows hand to the lanes, checked by the
// export: bar t of symbol k at in[k * laneStride + t * timeStride] (or, for
// FeedDoubles, at the same place in doubles, in is then null), its average at
// the same place in out (null: not written).
struct Frame {
    QuendralState *states;
    int symbols;
    const float *in;
    int64_t count;
    size_t laneStride, timeStride;
    float *out;
    const double *doubles;
};

// What each lane type runs, by its bit in choice.h's set (lanetypes.h's
// LaneType): the frames of Feed, FeedDoubles and Rows (framesOn); one bar
// for each of many states, Push or Amend (oneBarEachOn); and the check of those states, which the
// four-lane path makes in its own registers. Each lane type's are made in
// the unit built for it from one template each (frames.h, bars.h); AVX2's
// are in QuendralStreamAvx2.cpp, declared here.
typedef void (*Frames)(const Frame &f);
typedef void (*OneBarEach)(QuendralState *states, int symbols, const float *values, float *outputs, bool amend);
typedef bool (*Valid)(const QuendralState *states, int symbols, bool needsBar);
// Segments' runs of values in lanes, each lane at a place of its own
// (segmentlanes.h).
struct SegmentFrame;
typedef void (*SegmentFrames)(SegmentFrame &f);

template <unsigned Lanes>
void framesOn(const Frame &f);
template <unsigned Lanes>
void oneBarEachOn(QuendralState *states, int symbols, const float *values, float *outputs, bool amend);
template <unsigned Lanes>
bool validOn(const QuendralState *states, int symbols, bool needsBar);
template <unsigned Lanes>
void segmentFramesOn(SegmentFrame &f);

template <>
void framesOn<quendral_lanes::kAvx2>(const Frame &f);
template <>
void oneBarEachOn<quendral_lanes::kAvx2>(QuendralState *states, int symbols, const float *values, float *outputs,
                                         bool amend);
template <>
bool validOn<quendral_lanes::kAvx2>(const QuendralState *states, int symbols, bool needsBar);
template <>
void segmentFramesOn<quendral_lanes::kAvx2>(SegmentFrame &f);

// One lane type's row of the export's table, and how many symbols fill one
// of its vectors.
struct LanePaths {
    Frames frames;
    OneBarEach oneBarEach;
    Valid valid;
    int width;
    SegmentFrames segments;
};

// Every state is a state: checked for all of them before any is touched,
// so that a refusal writes nothing. needsBar: every state has a bar (Amend).
template <unsigned Lanes>
bool validOn(const QuendralState *states, int symbols, bool needsBar)
{
    static_assert(!kOwnUnit && (Lanes & kOwnUnitLanes) == 0, "a lane type's own unit defines its own entry points only");
    uint64_t wrong = 0, barless = 0;
    for (int k = 0; k < symbols; ++k) {
        wrong |= notAState(states[k]);
        barless |= uint64_t(field<uint64_t>(states[k], QUENDRAL_FIELD(bars)) == 0);
    }
    return wrong == 0 && !(needsBar && barless);
}

} // namespace quendral_stream

#endif
