// Reading, echoing and checking the parameter file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/parameter_checks.h"
#include "run/parameter_file.h"
#include "run/upsampling_context.h"
#include "support/test_files.h"

namespace {

const std::vector<std::string> goodValues = {"frames/color_", "frames/depth_", "out/depth_", "7", "3",
                                             "640", "480", "320", "240", "256", "2", "10", "4", "9"};

std::vector<std::string> withValue(int valueNumber, const std::string &text)
{
    auto values = goodValues;
    values[valueNumber - 1] = text;
    return values;
}

struct ReadResult {
    bool ok;
    UpsamplingContext context;
    std::string out, err;
    char prefixes[3][prefixBufferSize];
};

// Reads text as a parameter file; the context's prefixes point into the result.
std::unique_ptr<ReadResult> readText(const std::string &text)
{
    ScratchDirectory dir("params");
    writeTextFile(dir / "p.txt", text);
    auto r = std::make_unique<ReadResult>();
    r->context.colorPrefix = r->prefixes[0];
    r->context.depthPrefix = r->prefixes[1];
    r->context.outputPrefix = r->prefixes[2];
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r->ok = readParameterFile(&r->context, (dir / "p.txt").c_str());
    r->out = testing::internal::GetCapturedStdout();
    r->err = testing::internal::GetCapturedStderr();
    return r;
}

TEST(ParameterFile, ReadsAndEchoesEveryValue)
{
    const auto r = readText(parameterText(goodValues));
    ASSERT_TRUE(r->ok) << r->err;
    EXPECT_EQ(r->out,
              "Color Video File: frames/color_\n"
              "Depth Video File: frames/depth_\n"
              "Output Depth Video File: out/depth_\n"
              "Start Frame: 7\n"
              "Number of Frames: 3\n"
              "Color Video Resolution: 640 x 480\n"
              "Depth Video Resolution: 320 x 240\n"
              "Number of depth level: 256\n"
              "Support Filter Size: 2\n"
              "Sigma I in Supporting Window: 10.000000\n"
              "Sigma S in Supporting Window: 4.000000\n"
              "Depth relaxation on joint histogram in Supporting Window: 9\n");
    EXPECT_EQ(r->err, "");
    const UpsamplingContext &c = r->context;
    EXPECT_STREQ(c.colorPrefix, "frames/color_");
    EXPECT_STREQ(c.outputPrefix, "out/depth_");
    EXPECT_EQ(c.startFrame, 7);
    EXPECT_EQ(c.frameCount, 3);
    EXPECT_EQ(c.colorWidth, 640);
    EXPECT_EQ(c.colorHeight, 480);
    EXPECT_EQ(c.depthWidth, 320);
    EXPECT_EQ(c.depthHeight, 240);
    EXPECT_EQ(c.depthLevels, 256);
    EXPECT_EQ(c.supportSize, 2);
    EXPECT_EQ(c.sigmaI, 10.0f);
    EXPECT_EQ(c.sigmaS, 4.0f);
    EXPECT_EQ(c.relaxation, 9);
    EXPECT_EQ(c.spatialStep, 10);
    EXPECT_EQ(c.spatialRadius, 20);
    EXPECT_EQ(c.spatialSide, 41);
    EXPECT_EQ(c.rangeTableSize, 1000);
}

// Forms the reader accepts, each read exactly as the classic reader reads it.
TEST(ParameterFile, AcceptedForms)
{
    auto text = [](int n, const std::string &line) {
        std::string t;
        for (int i = 1; i <= 14; ++i)
            t += i == n ? line : goodValues[i - 1] + " \tc\n";
        return t;
    };
    struct Case { const char *what; std::string file; int value; int32_t expected; };
    const std::vector<Case> cases = {
        {"tab delimiter", text(6, "800\tcomment\n"), 6, 800},
        {"no comment", text(6, "800 \n"), 6, 800},
        {"carriage return in the skipped rest", text(6, "800 comment\r\n"), 6, 800},
        {"empty line before a number", text(6, "\n800 c\n"), 6, 800},
        {"CRLF empty line before a number", text(6, "\r\n800 c\n"), 6, 800},
        {"line starting with a space gives 0", text(4, " 5 c\n"), 4, 0},
        {"trailing letters", text(4, "12abc c\n"), 4, 12},
        {"no digits", text(4, "abc c\n"), 4, 0},
        {"plus sign", text(4, "+12 c\n"), 4, 12},
        {"lowest 32-bit number", text(4, "-2147483648 c\n"), 4, INT32_MIN},
        {"highest 32-bit number", text(4, "2147483647 c\n"), 4, INT32_MAX},
    };
    for (const auto &k : cases) {
        const auto r = readText(k.file);
        ASSERT_TRUE(r->ok) << k.what << ": " << r->err;
        const int32_t actual = k.value == 4 ? r->context.startFrame : r->context.colorWidth;
        EXPECT_EQ(actual, k.expected) << k.what;
        EXPECT_EQ(r->context.colorHeight, 480) << k.what << ": a later value shifted";
        EXPECT_EQ(r->context.relaxation, 9) << k.what << ": a later value shifted";
    }
}

TEST(ParameterFile, PrefixFormsAndSigmaFraction)
{
    const std::string longPrefix(259, 'p');
    auto values = withValue(1, longPrefix);
    values[11] = "3.5";
    std::string file = parameterText(values);
    file.replace(file.find("frames/depth_"), 13, "");  // value 2 now starts with its delimiter
    const auto r = readText(file);
    ASSERT_TRUE(r->ok) << r->err;
    EXPECT_EQ(std::string(r->context.colorPrefix), longPrefix);
    EXPECT_STREQ(r->context.depthPrefix, "");
    EXPECT_EQ(r->context.sigmaI, 3.0f);
    EXPECT_NE(r->out.find("Sigma I in Supporting Window: 3.000000\n"), std::string::npos);
}

TEST(ParameterFile, DerivedSpatialConstants)
{
    for (auto [k, radius, side] : {std::tuple{3, 30, 61}, std::tuple{0, 0, 1}}) {
        const auto r = readText(parameterText(withValue(11, std::to_string(k))));
        ASSERT_TRUE(r->ok);
        EXPECT_EQ(r->context.spatialRadius, radius);
        EXPECT_EQ(r->context.spatialSide, side);
    }
}

// Files the classic reader would misread or overrun are refused, naming
// the value and its line.
TEST(ParameterFile, Refusals)
{
    const std::string good = parameterText(goodValues);
    auto upToValue = [&](int n) {  // the file cut right after value n's delimiter
        std::string t;
        for (int i = 1; i <= n; ++i)
            t += goodValues[i - 1] + (i == n ? " " : " \tc\n");
        return t;
    };
    std::string withNul = good;
    withNul.insert(withNul.find("640"), std::string("6\0", 2));
    struct Case { const char *what; std::string file; std::string message; };
    const std::vector<Case> cases = {
        {"empty file", "", "line 1: value 1 (colour frame prefix) is missing"},
        {"ends after value 1", upToValue(1), "value 1 (colour frame prefix) is not followed by a line end"},
        {"ends after value 9", upToValue(9), "line 9: value 9 (depth height) is not followed by a line end"},
        {"ends after value 14", upToValue(14), "line 14: value 14 (relaxation) is not followed by a line end"},
        {"ends inside value 10", upToValue(9) + "\n25", "value 10 (depth levels) is missing"},
        {"value without delimiter", good.substr(0, good.find("640")) + "640\n480 c\n",
         "line 6: value 6 (colour width) must be followed by a space or a tab"},
        {"empty line before a prefix", "\n" + good, "value 1 (colour frame prefix) is preceded by an empty line"},
        {"token of 260 characters", parameterText(withValue(2, std::string(260, 'd'))),
         "line 2: value 2 (depth frame prefix) is longer than 259 characters"},
        {"NUL byte", withNul, "value 6 (colour width) contains a NUL byte"},
        {"above 32 bits", parameterText(withValue(6, "2147483648")),
         "value 6 (colour width) '2147483648' is outside the 32-bit integer range"},
        {"far above 32 bits", parameterText(withValue(7, "99999999999")),
         "value 7 (colour height) '99999999999' is outside the 32-bit integer range"},
        {"below 32 bits", parameterText(withValue(4, "-2147483649")), "value 4 (first frame)"},
        {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "value 1 (colour frame prefix)"},
    };
    for (const auto &k : cases) {
        const auto r = readText(k.file);
        EXPECT_FALSE(r->ok) << k.what;
        EXPECT_NE(r->err.find(k.message), std::string::npos) << k.what << ": " << r->err;
        EXPECT_EQ(r->err.rfind("depthup: error: ", 0), 0u) << k.what;
    }
}

TEST(ParameterFile, MissingFileNamesItAndTheReason)
{
    UpsamplingContext c;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readParameterFile(&c, "/nonexistent/params.txt"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "depthup: error: cannot open parameter file /nonexistent/params.txt: No such file or directory\n");
}

UpsamplingContext contextFrom(const std::vector<std::string> &values)
{
    const auto r = readText(parameterText(values));
    EXPECT_TRUE(r->ok) << r->err;
    UpsamplingContext c = r->context;
    c.colorPrefix = c.depthPrefix = c.outputPrefix = nullptr;
    return c;
}

TEST(ParameterChecks, AcceptsUsableValues)
{
    for (auto values : {goodValues, withValue(8, "300"), withValue(11, "0"), withValue(14, "1"),
                        withValue(5, "0"), withValue(5, "-4")}) {
        const UpsamplingContext c = contextFrom(values);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(validateParameters(&c));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    auto equal = withValue(8, "640");
    equal[8] = "480";
    const UpsamplingContext c = contextFrom(equal);
    EXPECT_TRUE(validateParameters(&c));
}

TEST(ParameterChecks, RefusalsNameTheValueAndTheRule)
{
    auto sizes = [](const char *w, const char *h, const char *dw, const char *dh) {
        auto v = goodValues;
        v[5] = w, v[6] = h, v[7] = dw, v[8] = dh;
        return v;
    };
    struct Case { const char *what; std::vector<std::string> values; std::string message; };
    const std::vector<Case> cases = {
        {"zero width", withValue(6, "0"), "value 6 (colour width) is 0; it must be at least 1"},
        {"negative height", withValue(7, "-5"), "value 7 (colour height) is -5; it must be at least 1"},
        {"zero depth width", withValue(8, "0"), "value 8 (depth width) is 0"},
        {"zero depth height", withValue(9, "0"), "value 9 (depth height) is 0"},
        {"no depth levels", withValue(10, "0"), "value 10 (depth levels) is 0; it must be at least 1"},
        {"negative support", withValue(11, "-1"), "value 11 (support size) is -1; it must be at least 0"},
        {"zero sigma I", withValue(12, "0"), "value 12 (sigma I) is 0; it must be above 0"},
        {"negative sigma S", withValue(13, "-2"), "value 13 (sigma S) is -2; it must be above 0"},
        {"zero relaxation", withValue(14, "0"), "value 14 (relaxation) is 0; it must be at least 1"},
        {"negative relaxation", withValue(14, "-3"), "value 14 (relaxation) is -3"},
        {"factor 0", sizes("100", "100", "320", "100"), "the upsampling factor would be 0"},
        {"640 with 256", sizes("640", "480", "256", "192"), "the last depth column lands on colour column 765, beyond 639"},
        {"640 with 250", sizes("640", "480", "250", "160"), "the last depth column lands on colour column 747, beyond 639"},
        {"taller depth", sizes("640", "480", "320", "300"), "the last depth row lands on colour row 598, beyond 479"},
        {"planes beyond 2 GiB", sizes("40000", "40000", "20000", "20000"), "colour frame 40000 x 40000 is too large"},
        {"support table too large", withValue(11, "5000"), "value 11 (support size) 5000 is too large"},
        {"support size that wraps", withValue(11, "200000000"), "value 11 (support size) 200000000 is too large"},
    };
    for (const auto &k : cases) {
        const UpsamplingContext c = contextFrom(k.values);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validateParameters(&c)) << k.what;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(k.message), std::string::npos) << k.what << ": " << err;
    }
}

TEST(ParameterChecks, FrameNumbersMustStayIn32Bits)
{
    auto values = withValue(4, "2147483600");
    values[4] = "100";
    const UpsamplingContext c = contextFrom(values);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validateParameters(&c));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("frames 2147483600 to 2147483699"), std::string::npos);
}

} // namespace
