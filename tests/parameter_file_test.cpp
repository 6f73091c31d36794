// Reading, echoing and checking the parameter file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run/parameter_checks.h"
#include "run/parameter_file.h"
#include "support/classic_parameter_file.h"
#include "support/paths.h"
#include "support/test_files.h"

namespace {

// Builds the text of small parameter files, has them read back from disk, and compares the values
// or the message that comes out. goodValues is the common base: withValue and withLine change one
// entry of it, so a case differs from a good file in a single place. readText takes the text
// through a real file to readParameterFile, and number() fetches the numeric fields by their place
// in the file. The ParameterChecks tests pass the parsed result on to validateRunParameters, and
// the classic tests hold it against classicRead on the same bytes. Values are counted from 1, as
// the messages count them, while the vector counts from 0.
const std::vector<std::string> goodValues = {"frames/color_", "frames/depth_", "out/depth_", "7", "3",  "640", "480",
                                             "320",           "240",           "256",        "2", "10", "4",   "9"};

// Works on a copy, so goodValues stays good for the next case. valueNumber must lie in 1 to 14,
// because the subscript is not checked: 6 changes values[5], the colour width.
std::vector<std::string> withValue(int valueNumber, const std::string &text)
{
    auto values = goodValues;
    values[valueNumber - 1] = text;
    return values;
}

// The file with value n's line replaced by line (which ends the way it should).
std::string withLine(int n, const std::string &line)
{
    // The replacement line is added as it stands, so it has to bring its own line end. It may also
    // hold several line ends: withLine(6, "\n800 c\n") puts an empty line before value 6, which
    // moves the later line numbers by one but must not move the value numbers.
    std::string t;
    for (int i = 1; i <= 14; ++i)
        t += i == n ? line : goodValues[i - 1] + " \tc\n";
    return t;
}

// Parses text by way of a file in a scratch directory, since the reader takes a path. The result
// is returned by value, so callers can compare it after dir has gone out of scope.
ParameterFile readText(const std::string &text)
{
    ScratchDirectory dir("params");
    writeTextFile(dir / "p.txt", text);
    ParameterFile file = readParameterFile(dir / "p.txt");
    if (!file.ok) {  // the messages name the file; the tests name it p.txt
        const size_t at = file.error.find(dir.path + "/");
        if (at != std::string::npos)
            file.error.erase(at, dir.path.size() + 1);
    }
    return file;
}

// Gives values 4 to 14 by their number in the file. Values 1 to 3 are strings and would index
// before the array, so callers must handle them separately.
int32_t number(const RunParameters &p, int value)
{
    const depthup::Parameters &f = p.filter;
    // The order here has to be the order of the file, since the subscript is value - 4: 4 gives
    // startFrame and 14 gives relaxation at index 10. The braces make a narrowing conversion
    // ill-formed, so a field changed to a wider or floating type draws a compiler diagnostic here.
    const int32_t numbers[] = {p.startFrame,      p.frameCount,       f.colorSize.width, f.colorSize.height,
                               f.depthSize.width, f.depthSize.height, f.depthLevels,     f.supportSize,
                               f.sigmaI,          f.sigmaS,           f.relaxation};
    return numbers[value - 4];
}

TEST(ParameterFile, ReadsEveryValueAndEchoesThemAsTheClassicToolDid)
{
    const ParameterFile file = readText(parameterText(goodValues));
    // ASSERT ends the test here if the read failed, so no comparison runs on parameters that were
    // not filled.
    ASSERT_TRUE(file.ok) << file.error;
    const RunParameters &p = file.parameters;
    EXPECT_EQ(p.colorPrefix, "frames/color_");
    EXPECT_EQ(p.depthPrefix, "frames/depth_");
    EXPECT_EQ(p.outputPrefix, "out/depth_");
    // The loop starts at 4 because the three prefixes were compared as strings above. stoi turns
    // the text that was written into the number that must come back.
    for (int value = 4; value <= 14; ++value)
        EXPECT_EQ(number(p, value), std::stoi(goodValues[size_t(value) - 1])) << "value " << value;
    // Capturing begins only after the read, so the text holds what echoParameters prints and
    // nothing else. The whole text is compared, which makes a changed space, order or line end
    // fail as well.
    testing::internal::CaptureStdout();
    echoParameters(p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Color Video File: frames/color_\n"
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
}

// The classic tool held the sigmas as float: a large one is echoed rounded.
TEST(ParameterFile, EchoRoundsSigmasAsFloat)
{
    // 2147483647 is 2^31 - 1 and needs 31 bits, while a float keeps 24. Floats just below 2^31 lie
    // 128 apart, so the nearest one is 2147483648, which is what the echo must show.
    const ParameterFile file = readText(parameterText(withValue(12, "2147483647")));
    ASSERT_TRUE(file.ok) << file.error;
    testing::internal::CaptureStdout();
    echoParameters(file.parameters);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Sigma I in Supporting Window: 2147483648.000000\n"),
              std::string::npos);
}

// Puts end in place of each line feed and copies the other characters. A carriage return already
// in the text stays, so the input should have plain line feeds: "7 c\n" with end "\r\n" gives "7
// c\r\n".
std::string withLineEnds(std::string text, const std::string &end)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? end : std::string(1, c);
    return out;
}

// Joins the values with no delimiter and no comment, so a value is ended by its line end alone.
// With finalEnd false only the last value loses its line end, and the file then stops right after
// the 9 of value 14.
std::string bareValues(const std::string &end, bool finalEnd)
{
    std::string t;
    for (size_t i = 0; i < goodValues.size(); ++i)
        t += goodValues[i] + (i + 1 < goodValues.size() || finalEnd ? end : "");
    return t;
}

// Forms the reader accepts; the later values must not shift.
TEST(ParameterFile, AcceptedForms)
{
    // One altered file and the value to look at. expected is compared with the parsed result
    // turned back into text, so "+12" in the file is expected as "12" and "3.5" as "3".
    struct Case {
        const char *what;
        std::string file;
        int value;
        std::string expected;
    };
    // A carriage return counts as part of the line end only directly before the line feed:
    // "d/\r\n" gives "d/", but "d/\r \tc\n" keeps it. Some byte-order-mark literals are written in
    // two pieces because a hex escape takes in all hex digits that follow; in "\xbb" "c/" and
    // "\xbf" "d/" the letters c and d would otherwise be read as part of the escape.
    const std::vector<Case> cases = {
        {"tab delimiter", withLine(6, "800\tcomment\n"), 6, "800"},
        {"no comment", withLine(6, "800 \n"), 6, "800"},
        {"carriage return in the skipped rest", withLine(6, "800 comment\r\n"), 6, "800"},
        {"empty line before a number", withLine(6, "\n800 c\n"), 6, "800"},
        {"CRLF empty line before a number", withLine(6, "\r\n800 c\n"), 6, "800"},
        {"trailing letters", withLine(4, "12abc c\n"), 4, "12"},
        {"fraction", withLine(12, "3.5 c\n"), 12, "3"},
        {"plus sign", withLine(4, "+12 c\n"), 4, "12"},
        {"lowest 32-bit number", withLine(4, "-2147483648 c\n"), 4, "-2147483648"},
        {"highest 32-bit number", withLine(4, "2147483647 c\n"), 4, "2147483647"},
        {"number ended by its line end", withLine(6, "800\n"), 6, "800"},
        {"number ended by CR LF", withLine(6, "800\r\n"), 6, "800"},
        {"prefix ended by its line end", withLine(2, "d/\n"), 2, "d/"},
        {"prefix ended by CR LF", withLine(2, "d/\r\n"), 2, "d/"},
        {"a CR before a delimiter stays in a prefix", withLine(2, "d/\r \tc\n"), 2, "d/\r"},
        {"empty line before a prefix", withLine(2, "\nd/ c\n"), 2, "d/"},
        {"comment line before a prefix", withLine(1, "# colour frames\nc/ c\n"), 1, "c/"},
        {"indented comment line", withLine(5, " \t# frames\n5 c\n"), 5, "5"},
        {"comment line with CR LF", withLine(9, "#x\r\n\r\n100\r\n"), 9, "100"},
        {"comment line before a number", withLine(10, "# levels\n#\n64 c\n"), 10, "64"},
        {"empty prefix", withLine(2, " \tno depth prefix\n"), 2, ""},
        {"'#' after a value is its comment", withLine(6, "800 # colour width\n"), 6, "800"},
        {"'#' inside a value", withLine(2, "d#1_ c\n"), 2, "d#1_"},
        // A UTF-8 byte-order mark opens the file, but no value; it stands in a value elsewhere.
        {"byte-order mark", "\xef\xbb\xbf" + withLine(1, "c/ c\n"), 1, "c/"},
        {"byte-order mark before a comment line", "\xef\xbb\xbf" + withLine(1, "# colour\nc/ c\n"), 1, "c/"},
        {"byte-order mark before a blank line", "\xef\xbb\xbf" + withLine(1, "\nc/ c\n"), 1, "c/"},
        {"two bytes of a mark stay", "\xef\xbb" + withLine(1, "c/ c\n"), 1,
         "\xef\xbb"
         "c/"},
        {"a mark after the start stays",
         withLine(2, "\xef\xbb\xbf"
                     "d/ c\n"),
         2,
         "\xef\xbb\xbf"
         "d/"},
    };
    for (const auto &k : cases) {
        // Adds the name of the case to a failure inside this round, including those whose own
        // message shows only the two values.
        SCOPED_TRACE(k.what);
        const ParameterFile file = readText(k.file);
        ASSERT_TRUE(file.ok) << file.error;
        const RunParameters &p = file.parameters;
        // Collected in file order so that the prefixes can be picked by number, value 1 at index
        // 0.
        const std::string prefixes[3] = {p.colorPrefix, p.depthPrefix, p.outputPrefix};
        EXPECT_EQ(k.value <= 3 ? prefixes[k.value - 1] : std::to_string(number(p, k.value)), k.expected);
        // The output prefix and the last value act as markers. If a line were taken for two
        // values, or a value were skipped, the values behind it would move and value 14 would no
        // longer be 9. The condition leaves room for a case that changes value 3 itself.
        EXPECT_EQ(p.outputPrefix, k.value == 3 ? k.expected : "out/depth_") << "a later value shifted";
        EXPECT_EQ(p.filter.relaxation, 9) << "a later value shifted";
    }
    // These forms change the whole file and not one line, so the loop looks at value 1, value 5
    // and value 14: the start, the middle and the end. The entry with a comment at the end of the
    // file drops the last character of the text.
    for (const auto &[what, text] : std::vector<std::pair<const char *, std::string>>{
             {"one value per line", bareValues("\n", true)},
             {"the last value at the end of the file", bareValues("\n", false)},
             {"CR LF line ends", bareValues("\r\n", true)},
             {"CR LF, the last at the end of the file", bareValues("\r\n", false)},
             {"last value with a comment at the end of the file",
              parameterText(goodValues).substr(0, parameterText(goodValues).size() - 1)},
             {"CR LF after comments", withLineEnds(parameterText(goodValues), "\r\n")},
         }) {
        const ParameterFile file = readText(text);
        ASSERT_TRUE(file.ok) << what << ": " << file.error;
        EXPECT_EQ(file.parameters.colorPrefix, "frames/color_") << what;
        EXPECT_EQ(file.parameters.frameCount, 3) << what;
        EXPECT_EQ(file.parameters.filter.relaxation, 9) << what;
    }
}

TEST(ParameterFile, LongestPrefix)
{
    // 259 characters is the longest token the reader takes; Refusals has the other side of the
    // limit with 260. Both numbers have to move together if the limit changes.
    const std::string longPrefix(259, 'p');
    const ParameterFile file = readText(parameterText(withValue(1, longPrefix)));
    ASSERT_TRUE(file.ok) << file.error;
    EXPECT_EQ(file.parameters.colorPrefix, longPrefix);
}

// Files that cannot be read as meant are refused, naming the value, its
// line and, for a number, its text.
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
    // message is searched for inside the error and need not be the whole of it, so a case can
    // leave out the file name or the end of the sentence.
    struct Case {
        const char *what;
        std::string file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty file", "", "p.txt: line 1: value 1 (colour frame prefix) is missing: the file holds no value"},
        {"only comment lines", "# a\n\n#b\n",
         "line 4: value 1 (colour frame prefix) is missing: the file holds no value"},
        {"ends after value 1", upToValue(1),
         "p.txt: line 1: value 2 (depth frame prefix) is missing: the file ends after value 1 (colour frame prefix)"},
        {"ends after value 9 and its line end", upToValue(9) + "\n",
         "p.txt: line 10: value 10 (depth levels) is missing: the file ends after value 9 (depth height)"},
        {"ends after value 13 and a comment line", upToValue(13) + "\n# R\n",
         "line 15: value 14 (relaxation) is missing: the file ends after value 13 (sigma S)"},
        {"token of 260 characters", parameterText(withValue(2, std::string(260, 'd'))),
         "p.txt: line 2: value 2 (depth frame prefix) is longer than 259 characters"},
        {"NUL byte", withNul, "p.txt: line 6: value 6 (colour width) contains a NUL byte"},
        {"above 32 bits", parameterText(withValue(6, "2147483648")),
         "p.txt: line 6: value 6 (colour width) '2147483648' is outside the 32-bit integer range"},
        {"far above 32 bits", parameterText(withValue(7, "99999999999")),
         "line 7: value 7 (colour height) '99999999999' is outside the 32-bit integer range"},
        {"below 32 bits", parameterText(withValue(4, "-2147483649")),
         "line 4: value 4 (first frame) '-2147483649' is outside"},
        {"a word for a number", parameterText(withValue(5, "three")),
         "p.txt: line 5: value 5 (number of frames) 'three' is not a number"},
        {"a sign alone", parameterText(withValue(6, "-")), "line 6: value 6 (colour width) '-' is not a number"},
        {"a fraction without its 0", parameterText(withValue(12, ".5")), "value 12 (sigma I) '.5' is not a number"},
        {"a line starting with a space", withLine(4, " 5 c\n"),
         "p.txt: line 4: value 4 (first frame) is empty: its line starts with a space or a tab"},
        {"a blank line of spaces before a number", withLine(8, "  \n320 c\n"),
         "line 8: value 8 (depth width) is empty"},
        {"a prefix too many shifts a path into a number", withLine(3, "out/ c\nextra/ c\n"),
         "p.txt: line 4: value 4 (first frame) 'extra/' is not a number"},
        {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         "line 3: value 3 (output frame prefix) contains a NUL byte"},
        {"control bytes are shown escaped", withLine(4, "\x1b[31m c\n"), "value 4 (first frame) '\\x1b[31m' is not"},
    };
    // EXPECT lets the loop go on, so one run shows all the cases that fail.
    for (const auto &k : cases) {
        const ParameterFile file = readText(k.file);
        EXPECT_FALSE(file.ok) << k.what;
        EXPECT_NE(file.error.find(k.message), std::string::npos) << k.what << ": " << file.error;
    }
}

TEST(ParameterFile, UnreadableFilesNameThemAndTheReason)
{
    // The path is passed directly and not through readText, so the message can be compared whole,
    // with the full path and the system's text for the error.
    EXPECT_EQ(readParameterFile("/nonexistent/params.txt").error,
              "cannot open parameter file /nonexistent/params.txt: No such file or directory");
    ScratchDirectory dir("params-dir");
    // On Linux a directory can be opened for reading and only the read itself fails, so this
    // reaches the "cannot read" message where the missing file gave "cannot open".
    EXPECT_EQ(readParameterFile(dir.path).error, "cannot read parameter file " + dir.path + ": Is a directory");
}

// Every file the classic reader accepted is read the same, unless one of its
// numbers had no digit (taken as 0 before, refused now) or one of its lines
// starts with '#' (a value before, a comment line now).
bool hasCommentLine(const std::string &bytes)
{
    // at stands on the first byte of a line and moves to the byte after the next line feed. In "7
    // c\n \t# x\n" it is 0 and then 4, where the first character that is not blank is the '#'.
    for (size_t at = 0; at < bytes.size(); at = bytes.find('\n', at) + 1) {
        // The line feed is left out of the skipped set on purpose: an empty line then gives '\n'
        // as its first character, and the search does not run on into the next line before the '#'
        // test.
        const size_t first = bytes.find_first_not_of(" \t\r\v\f", at);
        if (first != std::string::npos && bytes[first] == '#')
            return true;
        // Without this stop the step would compute npos + 1, which is 0, and the scan would start
        // again from the top without end.
        if (bytes.find('\n', at) == std::string::npos)
            break;
    }
    return false;
}

// Compares the two readers on the same bytes. The new reader runs before any early return, so
// input that the classic reader refuses is still put through it.
void expectClassicReading(const std::string &what, const std::string &bytes)
{
    SCOPED_TRACE(what);
    const ParameterFile file = readText(bytes);
    // A leading byte-order mark is skipped, where the classic reader took it into value 1.
    if (bytes.compare(0, 3, "\xef\xbb\xbf") == 0)
        return expectClassicReading(what + " after its byte-order mark", bytes.substr(3));
    // From here bytes has no leading mark: text with one went through the recursive call, which
    // drops three bytes and compares the rest.
    const ClassicRead classic = classicRead(bytes);
    // What the classic reader refused may now be accepted.
    if (!classic.ok || hasCommentLine(bytes))
        return;
    // A file the classic reader took may be refused for two reasons only, a number without digits
    // or an empty one. Any other message here means that the reader has become stricter than
    // intended.
    if (!file.ok) {
        EXPECT_TRUE(file.error.find("is not a number") != std::string::npos
                    || file.error.find("is empty") != std::string::npos)
            << file.error;
        return;
    }
    const RunParameters &p = file.parameters;
    EXPECT_EQ(p.colorPrefix, classic.prefixes[0]);
    EXPECT_EQ(p.depthPrefix, classic.prefixes[1]);
    EXPECT_EQ(p.outputPrefix, classic.prefixes[2]);
    // classic.numbers is indexed by the value number itself, unlike classic.prefixes, which starts
    // at 0.
    for (int value = 4; value <= 14; ++value)
        EXPECT_EQ(number(p, value), classic.numbers[value]) << "value " << value;
}

TEST(ParameterFile, ClassicFilesReadAsBefore)
{
    const std::string good = parameterText(goodValues);
    // These entries aim at spots where two readers could part: carriage returns, form feeds, a NUL
    // in the skipped rest, letters run onto digits. "abc" and " 320" are of the kinds refused now
    // and lead to the branch for refusals. The NUL entry gives its length, 5, so that the bytes
    // after the NUL are kept.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"good", good},
        {"CR before the comment", withLineEnds(good, "\r\n")},
        {"CR kept in a prefix", withLine(1, "c\r \tx\n")},
        {"empty lines and form feeds before numbers", withLine(7, "\n\r\n\f\n\v480 c\n")},
        {"a form feed opening a number", withLine(7, "\f480 c\n")},
        {"empty prefix", withLine(3, "\t\n")},
        {"NUL in a comment", withLine(4, std::string("7 \0x\n", 5))},
        {"no digits", withLine(8, "abc c\n")},
        {"a space opening a number", withLine(8, " 320 c\n")},
        {"numbers run on", withLine(9, "240abc\t5\n")},
    };
    for (const auto &[what, bytes] : files)
        expectClassicReading(what, bytes);
    // The inputs of the fuzzer are compared too, under their file names, so a file added to that
    // directory is covered without a change here. The iterator throws if the directory is missing,
    // which fails the test and does not pass it with nothing checked.
    const std::string corpus = std::string(sourceDirectory()) + "/tests/fuzz/corpus/parameter_file_fuzz";
    for (const auto &entry : std::filesystem::directory_iterator(corpus))
        expectClassicReading(entry.path().filename().string(), readFileBytes(entry.path().string()));
}

// Uses EXPECT because ASSERT can stand only in a function that returns void. A failed read is
// recorded, but the parameters are still returned.
RunParameters runFrom(const std::vector<std::string> &values)
{
    const ParameterFile file = readText(parameterText(values));
    EXPECT_TRUE(file.ok) << file.error;
    return file.parameters;
}

TEST(ParameterChecks, AcceptsUsableValues)
{
    // Depth width 300 does not divide 640, yet it is usable: the factor is 2 and the last column,
    // 299, lands on 598, within 639. A frame count of 0 or below also passes this check.
    for (auto values : {goodValues, withValue(8, "300"), withValue(11, "0"), withValue(14, "1"), withValue(5, "0"),
                        withValue(5, "-4")}) {
        const RunParameters c = runFrom(values);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(validateRunParameters(c));
        // An accepted set has to be silent, so a warning added to the check would fail here.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // withValue changes one entry, so the height is set by hand; index 8 is value 9. Equal sizes
    // give factor 1, and the last depth column lands exactly on colour column 639.
    auto equal = withValue(8, "640");
    equal[8] = "480";
    const RunParameters c = runFrom(equal);
    EXPECT_TRUE(validateRunParameters(c));
}

TEST(ParameterChecks, RefusalsNameTheValueAndTheRule)
{
    // Sets values 6 to 9 together, at indices 5 to 8, for the rules that depend on how the colour
    // and depth sizes relate.
    auto sizes = [](const char *w, const char *h, const char *dw, const char *dh) {
        auto v = goodValues;
        v[5] = w, v[6] = h, v[7] = dw, v[8] = dh;
        return v;
    };
    struct Case {
        const char *what;
        std::vector<std::string> values;
        std::string message;
    };
    // The expected columns follow from the width ratio rounded to a whole factor: 640/256 gives 3
    // and 255 * 3 = 765; 640/250 gives 3 and 249 * 3 = 747. For 320 x 300 the factor is 2 and row
    // 299 lands on 598. 100/320 rounds to 0. The 40000 x 40000 case has a fitting factor of 2, its
    // last column landing on 39998, so only the size limit can refuse it.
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
        {"640 with 256", sizes("640", "480", "256", "192"),
         "the last depth column lands on colour column 765, beyond 639"},
        {"640 with 250", sizes("640", "480", "250", "160"),
         "the last depth column lands on colour column 747, beyond 639"},
        {"taller depth", sizes("640", "480", "320", "300"), "the last depth row lands on colour row 598, beyond 479"},
        {"planes beyond 2 GiB", sizes("40000", "40000", "20000", "20000"), "colour frame 40000 x 40000 is too large"},
        {"support table too large", withValue(11, "5000"), "value 11 (support size) 5000 is too large"},
        {"support size that wraps", withValue(11, "200000000"), "value 11 (support size) 200000000 is too large"},
    };
    for (const auto &k : cases) {
        // These values all pass the file reader, so the refusal comes from validateRunParameters.
        const RunParameters c = runFrom(k.values);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validateRunParameters(c)) << k.what;
        // The capture is ended in each round, since googletest allows only one capture of standard
        // error at a time.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(k.message), std::string::npos) << k.what << ": " << err;
    }
}

TEST(ParameterChecks, FrameNumbersMustStayIn32Bits)
{
    // Both numbers fit 32 bits alone, so the reader takes them. The last frame is 2147483600 + 100
    // - 1 = 2147483699, which is above 2147483647, and the check has to find that without
    // overflowing itself.
    auto values = withValue(4, "2147483600");
    values[4] = "100";
    const RunParameters c = runFrom(values);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validateRunParameters(c));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("frames 2147483600 to 2147483699"), std::string::npos);
}

}  // namespace
