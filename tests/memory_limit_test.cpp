// A run that cannot get its memory ends in a documented way: a 1080p run
// (1920 x 1080 from 480 x 270) under address-space limits from 100 MB to
// 600 MB ends with status 0, 1 or 2 and, unless 0, says why; never by a
// signal (std::bad_alloc or a thread that cannot start ending the process).
#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"
#include "support/sanitizers.h"
#include "support/test_files.h"

namespace {

TEST(MemoryLimits, EveryRunEndsWithADocumentedStatusAndAMessage)
{
#if DEPTHUP_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than any of the limits";
#endif
    ScratchDirectory dir("memory-limits");
    const ToolRun gen = runTool(std::string(buildDirectory()) + "/depthup-gen",
                                {"--width", "1920", "--height", "1080", "--scale", "4", "--frames", "2", "--out",
                                 dir.path, "--params", dir / "p.txt"});
    ASSERT_EQ(gen.exitStatus, 0) << gen.err;
    int reachedTheTool = 0, refused = 0, written = 0;
    for (uint64_t megabytes = 100; megabytes <= 600; megabytes += 50) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        const uint64_t limit = megabytes << 20;
        // Below some limit the program's libraries cannot even be mapped.
        if (runTool(depthupBinary(), {"--version"}, "", limit).exitStatus != 0)
            continue;
        ++reachedTheTool;
        const ToolRun run = runTool(depthupBinary(), {dir / "p.txt"}, "", limit);
        EXPECT_FALSE(run.signalled) << "ended by signal " << run.exitStatus - 128 << ": " << run.err;
        EXPECT_TRUE(run.exitStatus == 0 || run.exitStatus == 1 || run.exitStatus == 2) << run.exitStatus;
        if (run.exitStatus != 0) {
            EXPECT_NE(run.err.find("depthup: error: "), std::string::npos) << run.err;
        }
        if (run.exitStatus == 2) {
            EXPECT_NE(run.err.find("depthup: error: cannot allocate"), std::string::npos) << run.err;
        }
        refused += run.exitStatus == 2;
        written += run.exitStatus == 0;
    }
    EXPECT_GE(reachedTheTool, 4);
    EXPECT_GE(refused, 1) << "no limit was tight enough to refuse the run";
    EXPECT_GE(written, 1) << "no limit was wide enough for the run";
}

}  // namespace
