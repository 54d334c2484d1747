/*
 * Checks how the settings of a model folder's pipeline.json are read and how bad ones are
 * reported. The first tests call the reading functions directly on documents built in memory or on
 * a small file in a temporary folder. The later ones edit the pipeline.json of a test network and
 * build a detector or pose estimator from that folder, so a setting or an error has to travel
 * through the whole construction. Most error checks compare the full text, so a change of wording
 * in the readers shows up here.
 */
#include "TestModels.h"
#include "pipeline/perception/OrtPersonDetector.h"
#include "pipeline/perception/OrtPoseEstimator.h"
#include "pipeline/perception/PipelineJson.h"
#include "support/CaseLabel.h"
#include "support/TempDir.h"
#include "support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quorvel {
namespace {

using testing::Thrown;

using nlohmann::json;
using ::testing::HasSubstr;

// Nothing has to exist at this path. It stands in for the file's location, so that the tests can
// see it again at the front of error messages.
PipelineJson Doc(const json& doc) { return {"/models/x/pipeline.json", doc}; }

// Wraps a task list in the two outer objects that the lookups descend through. Callers build the
// list with json::array because nlohmann::json turns a braced list of string-first pairs into an
// object instead of a list.
json Tasks(json tasks) { return {{"pipeline", {{"tasks", std::move(tasks)}}}}; }

// The "n" values only mark which transform was found. "Resize" occurs with n 3 in the second task
// and n 4 in the third, and 3 must win. A task without transforms, a transform without a type and
// a task that is no object are passed over without an error; the search for an absent type is what
// walks past the last of them.
TEST(PipelineJsonTest, FirstTransformOfATypeWinsByTaskThenTransformOrder) {
  const PipelineJson doc = Doc(Tasks(json::array({
      {{"name", "a"}},
      {{"transforms", {{{"type", "Pad"}, {"n", 1}}, {{"n", 2}}, {{"type", "Resize"}, {"n", 3}}}}},
      {{"transforms", {{{"type", "Resize"}, {"n", 4}}, {{"type", "Normalize"}, {"n", 5}}}}},
      "not an object",
  })));
  EXPECT_EQ(FindTransform(doc, "Resize")["n"], 3);
  EXPECT_EQ(FindTransform(doc, "Normalize")["n"], 5);
  EXPECT_EQ(Thrown([&] { FindTransform(doc, "TopDownAffine"); }),
            "pipeline.json has no TopDownAffine transform");
  // Type names are compared with case, so "resize" does not match the "Resize" entries above.
  EXPECT_EQ(Thrown([&] { FindTransform(doc, "resize"); }), "pipeline.json has no resize transform");
}

// A missing "params" and a missing postprocess task both give an empty object instead of an error.
// ReadNumber can then look up keys in it and fall back to its defaults.
TEST(PipelineJsonTest, PostprocessParamsComeFromTheFirstTaskOfThatName) {
  EXPECT_EQ(PostprocessParams(
                Doc(Tasks(json::array({{{"name", "postprocess"}, {"params", {{"a", 1}}}},
                                       {{"name", "postprocess"}, {"params", {{"a", 2}}}}})))),
            (json{{"a", 1}}));
  EXPECT_EQ(PostprocessParams(Doc(Tasks(json::array({{{"name", "postprocess"}}})))),
            json::object());
  EXPECT_EQ(
      PostprocessParams(Doc(Tasks(json::array({{{"name", "other"}, {"params", {{"a", 1}}}}})))),
      json::object());
}

// The arguments after the params are the section and key used in messages, the fallback, and the
// lowest and highest value allowed. A fallback applies only to an absent key; a key that is
// present but wrong is an error.
TEST(PipelineJsonTest, NumbersFallBackWhenAbsentAndAreRangeChecked) {
  const PipelineJson doc = Doc(Tasks(json::array()));
  const json params = {{"score_thr", 0.25}, {"bad", "x"}, {"big", 3.0}};
  // The 0.25 in the document wins over the fallback 0.05.
  EXPECT_EQ(ReadNumber(doc, params, "postprocess", "score_thr", 0.05, 0.0, 1.0), 0.25);
  EXPECT_EQ(ReadNumber(doc, params, "postprocess", "missing", 0.05, 0.0, 1.0), 0.05);
  EXPECT_EQ(ReadNumber(doc, json::object(), "postprocess", "score_thr", 0.05, 0.0, 1.0), 0.05);
  // Text under the key is not treated as absent, even though a fallback is given.
  EXPECT_EQ(Thrown([&] { ReadNumber(doc, params, "postprocess", "bad", 0.0, 0.0, 1.0); }),
            "/models/x/pipeline.json: \"postprocess\" \"bad\" must be a number");
  // The value 3.0 is printed without its fraction, as 3, and so are the bounds.
  EXPECT_EQ(Thrown([&] { ReadNumber(doc, params, "postprocess", "big", 0.0, 0.0, 1.0); }),
            "/models/x/pipeline.json: \"postprocess\" \"big\" is 3; it must be from 0 to 1");
  // The final true excludes the lower bound. 3 would pass a range from 3 to 4, but here it must be
  // above 3, and the message changes its wording to match.
  EXPECT_EQ(
      Thrown([&] { ReadNumber(doc, params, "postprocess", "big", 0.0, 3.0, 4.0, true); }),
      "/models/x/pipeline.json: \"postprocess\" \"big\" is 3; it must be above 3 and at most 4");
}

// Whole numbers and fractions may be mixed in the lists; both end up as floats.
TEST(PipelineJsonTest, NormalizeReadsMeanStdAndRgbOrder) {
  const NormalizeParams params = ReadNormalize(Doc(Tasks(json::array({{{"transforms",
                                                                        {{{"type", "Normalize"},
                                                                          {"mean", {1, 2.5, 3}},
                                                                          {"std", {4, 5, 6}},
                                                                          {"to_rgb", true}}}}}}))));
  EXPECT_EQ(params.mean, (std::array<float, 3>{1.0f, 2.5f, 3.0f}));
  EXPECT_EQ(params.std, (std::array<float, 3>{4.0f, 5.0f, 6.0f}));
  EXPECT_TRUE(params.to_rgb);
  // Without "to_rgb" the channel order stays as it is, so a file has to ask for the swap
  // explicitly.
  const NormalizeParams bgr = ReadNormalize(Doc(Tasks(json::array(
      {{{"transforms", {{{"type", "Normalize"}, {"mean", {1, 2, 3}}, {"std", {4, 5, 6}}}}}}}))));
  EXPECT_FALSE(bgr.to_rgb);
}

// With no file to point at, the message gives the folder that was searched.
TEST(PipelineJsonTest, MissingFileNamesTheFolder) {
  testing::TempDir dir;
  EXPECT_EQ(Thrown([&] { LoadPipelineJson(dir.path()); }),
            "no pipeline.json in " + dir.path().string());
}

// JSON has no comments and nlohmann::json rejects them by default, so this text fails to parse.
// Only the start of the message is compared, because the parser's own description follows the
// colon.
TEST(PipelineJsonTest, SyntaxErrorNamesTheFile) {
  testing::TempDir dir;
  testing::WriteFile(dir / "pipeline.json", "{\"pipeline\": // no comments\n{}}");
  EXPECT_THAT(Thrown([&] { LoadPipelineJson(dir.path()); }),
              HasSubstr("cannot parse " + (dir / "pipeline.json").string() + ": "));
}

// The four documents lack the key, hold a tasks value that is no list, hold a pipeline value that
// is no object, and are no object at the root. Each must give the same message with the path,
// unlike a well-formed list that merely lacks the wanted transform.
TEST(PipelineJsonTest, DocumentWithoutTasksIsAnErrorOfTheFile) {
  for (const json& doc :
       {json::object(), json{{"pipeline", {{"tasks", "x"}}}}, json{{"pipeline", 3}}, json(3)}) {
    EXPECT_EQ(Thrown([&] { FindTransform(Doc(doc), "Resize"); }),
              "/models/x/pipeline.json: no \"pipeline\" object with a \"tasks\" list")
        << doc.dump();
  }
}

// A change to a test network's pipeline.json and the error the model folder then raises.
struct FolderCase {
  const char* label;
  const char* network;  // "detector" or "pose"
  // Changes the parsed document in place before the model is built from it.
  std::function<void(json&)> edit;
  std::string error;  // expected text after "<folder>/pipeline.json: ", or the whole message
  // Set for missing transforms, whose message carries no folder path and is compared as it stands.
  bool whole = false;
};

// GoogleTest finds this overload through the argument's namespace and prints the label for a
// failing case instead of the raw bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.label; }

class ModelFolderErrorTest : public ::testing::TestWithParam<FolderCase> {};

// Building the model must already fail; no image is ever run. The folder is new for each case, so
// the edits cannot affect one another.
TEST_P(ModelFolderErrorTest, NamesTheFileAndTheKey) {
  const FolderCase& c = GetParam();
  testing::TempDir dir;
  const std::string folder = testing::EditedModelFolder(dir, c.network, c.edit);
  const std::string error = Thrown([&] {
    // The field is a char pointer, so it is turned into a string to compare the text and not the
    // address. Any other value builds a pose estimator.
    if (std::string(c.network) == "detector") {
      MakeOrtPersonDetector(folder, "cpu");
    } else {
      MakeOrtPoseEstimator(folder, "cpu");
    }
  });
  EXPECT_EQ(error, c.whole ? c.error : folder + "/pipeline.json: " + c.error);
}

using testing::PostprocessOf;
using testing::TransformOf;

// Each case breaks one setting and expects the transform or task, the key and, for lists, the
// index of the bad element. Limits that read "above 0" exclude zero itself, as for std, padding
// and split ratio, while sizes start at 1.
INSTANTIATE_TEST_SUITE_P(
    Values,
    ModelFolderErrorTest,
    ::testing::Values(
        FolderCase{"ResizeSizeZero",
                   "detector",
                   [](json& p) {
                     TransformOf(p, "Resize")["size"] = {0, 320};
                   },
                   "\"Resize\" \"size\"[0] is 0; it must be from 1 to 4096"},
        FolderCase{"ResizeSizeFraction",
                   "detector",
                   [](json& p) {
                     // 320.5 lies inside the range from 1 to 4096, so only the check for whole
                     // numbers can refuse it.
                     TransformOf(p, "Resize")["size"] = {320, 320.5};
                   },
                   "\"Resize\" \"size\"[1] must be a whole number"},
        FolderCase{"ResizeSizeShort",
                   "detector",
                   [](json& p) { TransformOf(p, "Resize")["size"] = {320}; },
                   "\"Resize\" \"size\" must be a list of 2 numbers (width, height)"},
        FolderCase{"ResizeSizeText",
                   "detector",
                   [](json& p) { TransformOf(p, "Resize")["size"] = "320"; },
                   "\"Resize\" \"size\" must be a list of 2 numbers (width, height)"},
        FolderCase{"ResizeSizeHuge",
                   "detector",
                   [](json& p) {
                     // 1e9 is a whole number and gets past that check; the upper limit of 4096
                     // stops it.
                     TransformOf(p, "Resize")["size"] = {320, 1e9};
                   },
                   "\"Resize\" \"size\"[1] is 1e+09; it must be from 1 to 4096"},
        FolderCase{"StdZero",
                   "detector",
                   [](json& p) { TransformOf(p, "Normalize")["std"][1] = 0; },
                   "\"Normalize\" \"std\"[1] is 0; it must be above 0 and at most 255"},
        FolderCase{"StdNegative",
                   "pose",
                   [](json& p) { TransformOf(p, "Normalize")["std"][2] = -57.375; },
                   "\"Normalize\" \"std\"[2] is -57.375; it must be above 0 and at most 255"},
        FolderCase{"MeanAboveByteRange",
                   "pose",
                   [](json& p) { TransformOf(p, "Normalize")["mean"][0] = 1000; },
                   "\"Normalize\" \"mean\"[0] is 1000; it must be from 0 to 255"},
        FolderCase{"MeanMissing",
                   "pose",
                   [](json& p) { TransformOf(p, "Normalize").erase("mean"); },
                   "\"Normalize\" \"mean\" must be a list of 3 numbers"},
        FolderCase{"MeanText",
                   "detector",
                   [](json& p) { TransformOf(p, "Normalize")["mean"][1] = "116"; },
                   "\"Normalize\" \"mean\"[1] must be a number"},
        FolderCase{"ToRgbNotBool",
                   "pose",
                   [](json& p) { TransformOf(p, "Normalize")["to_rgb"] = 1; },
                   "\"Normalize\" \"to_rgb\" must be true or false"},
        FolderCase{"PadValueTooBright",
                   "detector",
                   [](json& p) {
                     // The colour sits one level down, under "pad_val", and the message names only
                     // the inner key "img".
                     TransformOf(p, "Pad")["pad_val"]["img"] = {114, 300, 114};
                   },
                   "\"Pad\" \"img\"[1] is 300; it must be from 0 to 255"},
        FolderCase{"ScoreThresholdAboveOne",
                   "detector",
                   [](json& p) { PostprocessOf(p)["score_thr"] = 5; },
                   "\"postprocess\" \"score_thr\" is 5; it must be from 0 to 1"},
        FolderCase{
            "PaddingZero",
            "pose",
            [](json& p) { TransformOf(p, "TopDownGetBboxCenterScale")["padding"] = 0; },
            "\"TopDownGetBboxCenterScale\" \"padding\" is 0; it must be above 0 and at most 10"},
        FolderCase{
            "SplitRatioNegative",
            "pose",
            [](json& p) { PostprocessOf(p)["simcc_split_ratio"] = -2; },
            "\"postprocess\" \"simcc_split_ratio\" is -2; it must be above 0 and at most 64"},
        FolderCase{"ImageSizeNegative",
                   "pose",
                   [](json& p) {
                     // The first element is the width, so index 0 in the message refers to -192.
                     TransformOf(p, "TopDownAffine")["image_size"] = {-192, 256};
                   },
                   "\"TopDownAffine\" \"image_size\"[0] is -192; it must be from 1 to 4096"},
        FolderCase{"NoResize",
                   "detector",
                   [](json& p) { TransformOf(p, "Resize")["type"] = "Rescale"; },
                   "pipeline.json has no Resize transform",
                   true},
        FolderCase{"NoPad",
                   "detector",
                   [](json& p) {
                     TransformOf(p, "Pad")["type"] = "X";  // the detector's pipeline has two
                     // Renaming the first Pad hides it from the lookup by type, so the same call
                     // now reaches the second one. With a single rename FindTransform would still
                     // find a Pad and no error would be raised.
                     TransformOf(p, "Pad")["type"] = "X";
                   },
                   "pipeline.json has no Pad transform",
                   true},
        FolderCase{"NoNormalize",
                   "pose",
                   [](json& p) { TransformOf(p, "Normalize")["type"] = "X"; },
                   "pipeline.json has no Normalize transform",
                   true},
        FolderCase{"NoTopDownAffine",
                   "pose",
                   [](json& p) { TransformOf(p, "TopDownAffine")["type"] = "X"; },
                   "pipeline.json has no TopDownAffine transform",
                   true},
        FolderCase{"NoCenterScale",
                   "pose",
                   [](json& p) { TransformOf(p, "TopDownGetBboxCenterScale")["type"] = "X"; },
                   "pipeline.json has no TopDownGetBboxCenterScale transform",
                   true}),
    testing::CaseLabel());

// Three settings are edited to values that differ from the defaults; the input size and the mean
// come from the test network's own file.
TEST(ModelFolderTest, DetectorReadsItsSettings) {
  testing::TempDir dir;
  const std::string folder = testing::EditedModelFolder(dir, "detector", [](json& p) {
    TransformOf(p, "Pad")["pad_val"]["img"] = {1, 2, 3};
    TransformOf(p, "Normalize")["to_rgb"] = true;
    PostprocessOf(p)["score_thr"] = 0.3;
  });
  const std::unique_ptr<PersonDetector> detector = MakeOrtPersonDetector(folder, "cpu");
  // The factory returns the interface, but the settings are readable only on the concrete class. A
  // cast to a reference throws std::bad_cast if another type comes back, which fails the test.
  const auto& ort = dynamic_cast<const OrtPersonDetector&>(*detector);
  EXPECT_EQ(ort.InputWidth(), 320);
  EXPECT_EQ(ort.InputHeight(), 320);
  // A cv::Scalar has four components; the three listed values fill the first ones and the last
  // stays 0.
  EXPECT_EQ(ort.PadValue(), cv::Scalar(1, 2, 3, 0));
  EXPECT_TRUE(ort.Normalization().to_rgb);
  EXPECT_FLOAT_EQ(ort.Normalization().mean[0], 103.53f);
  EXPECT_FLOAT_EQ(ort.ScoreThreshold(), 0.3f);
}

// Both settings are optional: padding falls back to black and the score threshold to 0.05.
TEST(ModelFolderTest, DetectorDefaultsWithoutPadValueAndPostprocessTask) {
  testing::TempDir dir;
  const std::string folder = testing::EditedModelFolder(dir, "detector", [](json& p) {
    TransformOf(p, "Pad").erase("pad_val");
    json& tasks = p["pipeline"]["tasks"];
    // Removes whichever task comes last, so the test depends on postprocess closing the detector's
    // task list.
    tasks.erase(tasks.end() - 1);
  });
  const std::unique_ptr<PersonDetector> detector = MakeOrtPersonDetector(folder, "cpu");
  const auto& ort = dynamic_cast<const OrtPersonDetector&>(*detector);
  EXPECT_EQ(ort.PadValue(), cv::Scalar(0, 0, 0, 0));
  EXPECT_FLOAT_EQ(ort.ScoreThreshold(), 0.05f);
}

// With both keys erased, the padding must become 1.25 and the split ratio 2. The input size is
// still read from the file as width, then height.
TEST(ModelFolderTest, PoseEstimatorReadsItsSettingsAndDefaults) {
  testing::TempDir dir;
  const std::string folder = testing::EditedModelFolder(dir, "pose", [](json& p) {
    TransformOf(p, "TopDownGetBboxCenterScale").erase("padding");
    PostprocessOf(p).erase("simcc_split_ratio");
  });
  const std::unique_ptr<PoseEstimator> estimator = MakeOrtPoseEstimator(folder, "cpu");
  const auto& ort = dynamic_cast<const OrtPoseEstimator&>(*estimator);
  EXPECT_EQ(ort.InputWidth(), 192);
  EXPECT_EQ(ort.InputHeight(), 256);
  EXPECT_FLOAT_EQ(ort.Padding(), 1.25f);
  EXPECT_FLOAT_EQ(ort.SplitRatio(), 2.0f);
  EXPECT_TRUE(ort.Normalization().to_rgb);
}

}  // namespace
}  // namespace quorvel
