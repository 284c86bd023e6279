// The duplex audio's ring, chunking and stream set-up, driven through a fake stream and an engine
// entry that records what it was handed.

#include "audio/pulse_echo_cancelling_duplex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "audio/audio_fakes.hpp"

namespace talvane {
namespace {

using testing::EngineRecorder;
using testing::FakeDuplexBackend;
using testing::StreamScript;

// The tests only compare this number with what the engine entry recorded; nothing in them uses it
// as a real engine.
constexpr std::uint64_t handle = 0xabc;

// Samples 1, 2, 3, … from `first` on, so a test can tell which ones reached the engine.
std::vector<float> ramp(std::size_t count, float first = 1) {
    // For example, ramp(3, 5) gives 5, 6, 7. Whole numbers up to 2^24 are exact in a float, so the
    // tests may compare even a ramp of 40000 samples with plain equality.
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

// Each test sets failures in the script, starts the audio, then calls the microphone and render
// callbacks itself, on its own thread, and reads the outcome from the script's steps and the
// recorder's calls. No sound server or timing is involved, so ring positions can be checked to the
// sample.
class PulseEchoCancellingDuplexTest : public ::testing::Test {
  protected:
    // The recorder's calls are static and would otherwise carry over from one test to the next,
    // upsetting every count of calls.
    void SetUp() override { EngineRecorder::reset(); }

    // A failed ASSERT here leaves only this helper, and the calling test carries on. The error is
    // dereferenced only when the first assertion fails, which is when there is one.
    void startRunning() {
        auto error = audio.start(handle);
        ASSERT_FALSE(error) << error->description().toStdString();
        ASSERT_TRUE(audio.isRunning());
    }
    // The callback must return 0 even when it discards the block, as it does for one over the size
    // limit or after stop().
    void feedMic(const std::vector<float>& samples) {
        ASSERT_EQ(audio.inputCallback(samples.data(), static_cast<std::uint32_t>(samples.size())),
                  0);
    }
    // Both buffers are filled with 9 first, so a sample the callback left untouched cannot pass
    // for engine output. Only the left channel is returned; the right one is read from the member.
    // Mono is asked for by passing a null right buffer.
    std::vector<float> render(std::uint32_t frames, bool stereo = true) {
        left.assign(frames, 9);
        right.assign(frames, 9);
        audio.renderCallback(left.data(), stereo ? right.data() : nullptr, frames);
        return left;
    }

    // Declared before the audio because the backend built there works on this script. Members are
    // destroyed in reverse, so the audio is gone before the script is.
    StreamScript script;
    PulseEchoCancellingDuplex audio{std::make_unique<FakeDuplexBackend>(script),
                                    EngineRecorder::entry()};
    std::vector<float> left;
    std::vector<float> right;
};

TEST_F(PulseEchoCancellingDuplexTest, ErrorTextNamesStepAndSignedStatus) {
    EXPECT_EQ(
        (PulseEchoCancellingDuplex::AudioError{QStringLiteral("initialize"), -50}).description(),
        QStringLiteral("Audio initialize failed (-50)"));
    EXPECT_EQ(
        (PulseEchoCancellingDuplex::AudioError{QStringLiteral("find unit"), -1}).description(),
        QStringLiteral("Audio find unit failed (-1)"));
    // A step name holding Qt's own place markers must come out unchanged. Filling a pattern with
    // one arg() call after another would put the status into the name's %1 instead.
    EXPECT_EQ(
        (PulseEchoCancellingDuplex::AudioError{QStringLiteral("open %1 %2"), -5}).description(),
        QStringLiteral("Audio open %1 %2 failed (-5)"));
}

TEST_F(PulseEchoCancellingDuplexTest, StartConfiguresTheStreamInOrder) {
    startRunning();
    // The whole list is compared, so an extra step fails as well as a misplaced one. Stereo is
    // tried first, and as it is accepted here, no outputFormat1 follows.
    EXPECT_EQ(script.steps,
              (std::vector<std::string>{"find", "create", "enableMicrophone", "enableOutput",
                                        "micFormat1", "outputFormat2", "slice256", "inputCallback",
                                        "renderCallback", "initialize", "start"}));
    EXPECT_TRUE(audio.isStereo());
    EXPECT_EQ(audio.handle(), handle);
}

TEST_F(PulseEchoCancellingDuplexTest, StereoOutputGoesToTheStereoEntryEveryChunk) {
    startRunning();
    render(5000);
    // 5000 frames make chunks of 4096 and 904. The last samples checked below belong to the second
    // chunk, so they also show that both channels' output pointers move on, and the opposite signs
    // would reveal swapped channels.
    ASSERT_EQ(EngineRecorder::calls.size(), 2u);
    for (const auto& call : EngineRecorder::calls) {
        EXPECT_TRUE(call.stereo);
        EXPECT_EQ(call.handle, handle);
    }
    EXPECT_EQ(left.back(), EngineRecorder::outputValue);
    EXPECT_EQ(right.back(), -EngineRecorder::outputValue);
}

TEST_F(PulseEchoCancellingDuplexTest, RefusedStereoFallsBackToMonoFormatAndEntry) {
    script.failures["outputFormat2"] = -10868;
    startRunning();
    EXPECT_FALSE(audio.isStereo());
    // Index 5 is where the stereo format stands in the normal order; the mono attempt must come
    // straight after it, with no other step repeated.
    EXPECT_EQ(script.steps[5], "outputFormat2");
    EXPECT_EQ(script.steps[6], "outputFormat1");
    render(256, /*stereo=*/false);
    ASSERT_EQ(EngineRecorder::calls.size(), 1u);
    EXPECT_FALSE(EngineRecorder::calls[0].stereo);
}

TEST_F(PulseEchoCancellingDuplexTest, EachFailingStepIsNamedAndDisposesOfTheStream) {
    struct Case {
        std::string failing;
        std::int32_t status;
        QString expected;
    };
    // A failed find is reported as -1 whatever the script's status, and so is a create that
    // succeeds with status 0 but yields no stream. The other steps pass their status through.
    // slice256 is absent because its failure does not stop a start.
    const std::vector<Case> cases{
        {"find", 1, "Audio find unit failed (-1)"},
        {"create", -108, "Audio create unit failed (-108)"},
        {"createNothing", 0, "Audio create unit failed (-1)"},
        {"enableMicrophone", 5, "Audio enable mic failed (5)"},
        {"enableOutput", 6, "Audio enable output failed (6)"},
        {"micFormat1", -7, "Audio mic format failed (-7)"},
        {"outputFormat1", -8, "Audio output format failed (-8)"},
        {"inputCallback", 9, "Audio mic callback failed (9)"},
        {"renderCallback", 10, "Audio render callback failed (10)"},
        {"initialize", -11, "Audio initialize failed (-11)"},
        {"start", -12, "Audio start failed (-12)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        StreamScript failing;
        failing.failures[c.failing] = c.status;
        // Mono fallback must be reached for the output format step to fail.
        if (c.failing == "outputFormat1") failing.failures["outputFormat2"] = -1;
        PulseEchoCancellingDuplex io(std::make_unique<FakeDuplexBackend>(failing),
                                     EngineRecorder::entry());
        const auto error = io.start(handle);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), c.expected);
        EXPECT_FALSE(io.isRunning());
        // Checked while io still exists, so it is the failed start that disposed of the stream and
        // not the destructor.
        EXPECT_EQ(failing.live, 0);
    }
}

TEST_F(PulseEchoCancellingDuplexTest, SlicePreferenceIsBestEffort) {
    script.failures["slice256"] = -1;
    startRunning();
}

TEST_F(PulseEchoCancellingDuplexTest, StartAfterFailedStartBuildsAFreshStream) {
    script.failures["initialize"] = -1;
    ASSERT_TRUE(audio.start(handle));
    script.failures.clear();
    script.steps.clear();
    startRunning();
    EXPECT_EQ(script.steps.front(), "find");
    // The count runs over both starts: the failed one created a stream too, and with only one
    // live, that first stream was disposed of.
    EXPECT_EQ(script.created, 2);
    EXPECT_EQ(script.live, 1);
}

TEST_F(PulseEchoCancellingDuplexTest, StreamsOnNoHeadsetAreNoStartAndAMoveOntoNoneIsAFailure) {
    // Placed on the dummy output or a monitor at once: nothing runs, and the error says why.
    script.streamOffHeadset = true;
    const auto error = audio.start(handle);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->noHeadset);
    EXPECT_FALSE(audio.isRunning());
    EXPECT_EQ(script.live, 0);
    // The placement is noticed before the start step, so the stream never runs on the wrong
    // device.
    EXPECT_EQ(std::count(script.steps.begin(), script.steps.end(), "start"), 0);

    // Refused for want of any device of a kind: no headset as well, not a failure to report.
    script.failures["initialize"] = -25;
    const auto refused = audio.start(handle);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->noHeadset);
    EXPECT_FALSE(audio.isRunning());
    EXPECT_EQ(script.live, 0);
    // Refused with devices present: the step's failure, as ever.
    script.streamOffHeadset = false;
    // The same status, -25, as in the refusal above: only whether a headset is present decides
    // between noHeadset and an ordinary failure.
    const auto failed = audio.start(handle);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->noHeadset);
    EXPECT_EQ(failed->description(), "Audio initialize failed (-25)");
    script.failures.clear();

    // Moved there while running: the audio has failed as if its device had gone.
    script.streamOffHeadset = false;
    startRunning();
    EXPECT_FALSE(audio.failed());
    script.streamOffHeadset = true;
    EXPECT_TRUE(audio.failed());
}

TEST_F(PulseEchoCancellingDuplexTest, RestartTearsTheOldStreamDownFirstAndClearsTheRing) {
    startRunning();
    feedMic(ramp(300));
    script.steps.clear();
    startRunning();
    EXPECT_EQ(script.steps[0], "stop");
    EXPECT_EQ(script.steps[1], "uninitialize");
    EXPECT_EQ(script.live, 1);
    // With the 300 old samples gone and the microphone counted as not started, the next render
    // gives the engine no input rather than sound from before the restart.
    EXPECT_FALSE(audio.micStarted());
    EXPECT_EQ(audio.backlog(), 0);
}

TEST_F(PulseEchoCancellingDuplexTest, StopStopsUninitialisesAndDisposes) {
    startRunning();
    script.steps.clear();
    audio.stop();
    EXPECT_EQ(script.steps, (std::vector<std::string>{"stop", "uninitialize"}));
    EXPECT_EQ(script.live, 0);
    EXPECT_FALSE(audio.isRunning());
    EXPECT_TRUE(audio.isStereo());  // kept from the last start
    // Stopped: callbacks change nothing and call nothing.
    feedMic(ramp(10));
    EXPECT_EQ(audio.backlog(), 0);
    render(256);
    EXPECT_TRUE(EngineRecorder::calls.empty());
}

TEST_F(PulseEchoCancellingDuplexTest, BeforeTheFirstMicBlockTheEngineGetsNoInputButFillsTheOutput) {
    startRunning();
    const auto out = render(256);
    ASSERT_EQ(EngineRecorder::calls.size(), 1u);
    // No input at all differs from silence: once a block has arrived, an empty ring gives zeros
    // instead, as the next test shows.
    EXPECT_FALSE(EngineRecorder::calls[0].hadInput);
    EXPECT_EQ(out[0], EngineRecorder::outputValue);
}

TEST_F(PulseEchoCancellingDuplexTest, EmptyRingAfterMicStartedGivesZeros) {
    startRunning();
    feedMic(ramp(256));
    render(256);
    // The render above drained the ring exactly, 256 of 256. Forgetting its call makes calls[0]
    // the one on the empty ring.
    EngineRecorder::reset();
    render(128);
    ASSERT_EQ(EngineRecorder::calls.size(), 1u);
    EXPECT_TRUE(EngineRecorder::calls[0].hadInput);
    EXPECT_EQ(EngineRecorder::calls[0].input, std::vector<float>(128, 0.0f));
}

TEST_F(PulseEchoCancellingDuplexTest, ShortBacklogIsPaddedWithLeadingZeros) {
    startRunning();
    feedMic(ramp(100));
    render(256);
    ASSERT_EQ(EngineRecorder::calls.size(), 1u);
    // 256 frames less the 100 waiting leaves 156 zeros. They go in front so that the real samples
    // end the block and the next microphone block follows on without a gap.
    std::vector<float> expected(156, 0.0f);
    const auto samples = ramp(100);
    expected.insert(expected.end(), samples.begin(), samples.end());
    EXPECT_EQ(EngineRecorder::calls[0].input, expected);
    EXPECT_EQ(audio.backlog(), 0);
}

TEST_F(PulseEchoCancellingDuplexTest, SkipAheadOnlyBeyondTwentyMillisecondsOverTheCallback) {
    {
        SCOPED_TRACE("1472 = 512 + 960: nothing skipped");
        startRunning();
        feedMic(ramp(1472));
        render(512);
        EXPECT_EQ(EngineRecorder::calls[0].input, ramp(512));
        EXPECT_EQ(audio.backlog(), 960);
    }
    EngineRecorder::reset();
    {
        SCOPED_TRACE("1473: jump to the newest 512");
        // Starting again empties the ring; the 960 samples left by the first case would otherwise
        // add to the 1473.
        startRunning();
        feedMic(ramp(1473));
        render(512);
        // 1473 - 512 = 961 samples would stay behind, one over the slack of 960, so those 961 are
        // discarded and the input runs from 962 to 1473.
        EXPECT_EQ(EngineRecorder::calls[0].input, ramp(512, 1473 - 512 + 1));
        EXPECT_EQ(audio.backlog(), 0);
    }
}

TEST_F(PulseEchoCancellingDuplexTest, SkipAheadComparesWithTheWholeCallbackNotTheChunk) {
    startRunning();
    // 10000 + 960 samples waiting for a 10000-frame callback: within the slack, so nothing is
    // skipped although the first chunk is only 4096.
    feedMic(ramp(10960));
    render(10000);
    ASSERT_EQ(EngineRecorder::calls.size(), 3u);
    // Measured against the first chunk, 10960 - 4096 = 6864 would be far over the slack and the
    // oldest samples would be lost. Starting at sample 1 shows that the comparison used all 10000
    // frames.
    EXPECT_EQ(EngineRecorder::calls[0].input.front(), 1.0f);
    EXPECT_EQ(audio.backlog(), 960);
}

TEST_F(PulseEchoCancellingDuplexTest, LongRequestsAreSplitIntoChunksOfAtMost4096) {
    startRunning();
    render(10000);
    ASSERT_EQ(EngineRecorder::calls.size(), 3u);
    EXPECT_EQ(EngineRecorder::calls[0].frames, 4096u);
    EXPECT_EQ(EngineRecorder::calls[1].frames, 4096u);
    EXPECT_EQ(EngineRecorder::calls[2].frames, 1808u);
    EXPECT_EQ(left[9999], EngineRecorder::outputValue);
}

TEST_F(PulseEchoCancellingDuplexTest, MicBlocksOverTheBufferSizeAreDropped) {
    startRunning();
    feedMic(ramp(16385));
    // An oversized block is dropped whole, not cut to size, and does not even count as the
    // microphone having started.
    EXPECT_FALSE(audio.micStarted());
    EXPECT_EQ(audio.backlog(), 0);
    feedMic(ramp(16384));
    EXPECT_TRUE(audio.micStarted());
    EXPECT_EQ(audio.backlog(), 16384);
}

TEST_F(PulseEchoCancellingDuplexTest, OverflowKeepsTheNewest32768Samples) {
    startRunning();
    const auto samples = ramp(40000);
    // Fed in four blocks of 10000, because a single one of 40000 would exceed the block limit and
    // be dropped.
    for (std::size_t at = 0; at < samples.size(); at += 10000) {
        std::vector<float> block(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                 samples.begin() + static_cast<std::ptrdiff_t>(at + 10000));
        feedMic(block);
    }
    EXPECT_EQ(audio.backlog(), 32768);
    // A callback that may take the whole ring without skipping starts at its oldest sample.
    render(32768 - 960);
    // 40000 - 32768 = 7232 samples were overwritten, so the oldest left is 7233.
    EXPECT_EQ(EngineRecorder::calls[0].input.front(), 40000.0f - 32768 + 1);
    // The request is 31808 frames, exactly 960 short of the backlog, so nothing is skipped;
    // counting from 7233, its last sample is 39040.
    EXPECT_EQ(EngineRecorder::calls.back().input.back(), 40000.0f - 960);
}

TEST_F(PulseEchoCancellingDuplexTest, NothingHappensWithoutFramesOrOutput) {
    startRunning();
    render(0);
    audio.renderCallback(nullptr, nullptr, 256);
    // Either condition alone, no frames or no left buffer, must end the callback before it reaches
    // the engine.
    EXPECT_TRUE(EngineRecorder::calls.empty());
}

}  // namespace
}  // namespace talvane
