/*
 * Runs small probe networks through OrtModel on the CPU and pins what callers rely on: device
 * choice, conversion between float and the network's types, one session per batch size, log lines,
 * and the checks of outputs against a contract. ProbeInput and ProbeShape must be given the same
 * count, because the flat buffer and its shape are passed separately and Run compares them. Each
 * test constructs its own model, so sessions and log counts do not carry over. Tests that read the
 * log start the capture before the model, so lines written during construction count as well.
 */
#include "pipeline/perception/OrtModel.h"
#include "support/CaseLabel.h"
#include "support/LogCapture.h"
#include "support/SyntheticPeople.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using ::testing::HasSubstr;

std::filesystem::path ProbeModel(const std::string& name) {
  return testing::TestModelsDir() / name / "end2end.onnx";
}

// A float16 probe network: input [N, 3, 2, 2].
cv::Mat ProbeInput(int n, float first) {
  // One sample is 3 * 2 * 2 = 12 values, and the ramp runs on from sample to sample. With first =
  // -1, sample 0 goes from -1 to 1.75 and sample 1 starts at 2.
  cv::Mat input(1, n * 12, CV_32F);
  for (int i = 0; i < input.cols; ++i) input.at<float>(i) = first + 0.25f * static_cast<float>(i);
  return input;
}

std::array<int64_t, 4> ProbeShape(int64_t n) { return {n, 3, 2, 2}; }

struct DeviceCase {
  const char* label;
  std::string device;
  bool falls_back;  // runs on the CPU after one warning line
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of DeviceCase;
// failures then show the label instead of raw bytes.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.label; }

class OrtModelDeviceTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(OrtModelDeviceTest, CpuRunsAndDirectMlDevicesFallBackWithOneWarning) {
  testing::LogCapture log;
  OrtModel model(ProbeModel("probe-fp16"), GetParam().device);
  // The run matters as much as the construction: a device that falls back must still deliver all
  // four outputs.
  const std::vector<TensorOutput> outputs = model.Run(ProbeInput(1, 1.0f), ProbeShape(1));
  ASSERT_EQ(outputs.size(), 4u);
  const std::vector<std::string> lines = log.Lines();
  if (GetParam().falls_back) {
    // Construction and run together may write one line only, so a warning repeated on each run
    // would fail here.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "warning|[inference] probe-fp16: device \"" + GetParam().device +
                  "\" needs DirectML, which this system does not have; running on the CPU");
  } else {
    EXPECT_TRUE(lines.empty()) << log.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Devices,
                         OrtModelDeviceTest,
                         ::testing::Values(DeviceCase{"Cpu", "cpu", false},
                                           DeviceCase{"Dml", "dml", true},
                                           DeviceCase{"Cuda", "cuda", true}),
                         testing::CaseLabel());

class OrtModelUnknownDeviceTest : public ::testing::TestWithParam<std::string> {};

TEST_P(OrtModelUnknownDeviceTest, IsRejectedBeforeTheNetworkLoads) {
  // The network file does not exist: the device is refused before anything is loaded.
  try {
    // A missing file raises Ort::Exception, which the handler below does not catch. If the network
    // were loaded before the device name is checked, that exception would escape and fail the
    // test.
    OrtModel model(testing::TestModelsDir() / "missing" / "end2end.onnx", GetParam());
    FAIL() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "unknown inference device: " + GetParam());
  }
}

// Device names are matched exactly: another case or a trailing space is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(Names,
                         OrtModelUnknownDeviceTest,
                         ::testing::Values("CPU", "DML", "Cuda", "", "gpu", "cpu "),
                         [](const auto& info) {
                           // gtest needs unique names made of letters, digits and underscores. The
                           // index keeps them unique where replaced characters could make two
                           // alike: "cpu " at index 5 becomes n5cpu_.
                           std::string name = "n" + std::to_string(info.index);
                           // std::isalnum is undefined for negative values, which a plain char can
                           // hold, hence the cast.
                           for (char c : info.param)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST(OrtModelTest, MissingNetworkFileRaisesTheRuntimeError) {
  EXPECT_THROW(OrtModel(testing::TestModelsDir() / "missing" / "end2end.onnx", "cpu"),
               Ort::Exception);
}

TEST(OrtModelTest, ReadsNamesAndTypesOfTheNetwork) {
  OrtModel model(ProbeModel("probe-fp16"), "cpu");
  EXPECT_EQ(model.InputName(), "input");
  EXPECT_TRUE(model.InputIsFloat16());
  EXPECT_EQ(model.OutputNames(), (std::vector<std::string>{"sum", "minus_one", "half", "seven"}));
  // The leading -1 is the open batch dimension; the other three are fixed by the network.
  EXPECT_EQ(model.InputInfo().shape, (std::vector<int64_t>{-1, 3, 2, 2}));
  EXPECT_EQ(model.OutputInfo()[1].type, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32);
}

TEST(OrtModelTest, Float16NetworkGetsTheFloatBufferConvertedAndOutputsArePlainVectors) {
  OrtModel model(ProbeModel("probe-fp16"), "cpu");
  const cv::Mat input = ProbeInput(2, -1.0f);  // quarter steps are exact in float16
  const std::vector<TensorOutput> outputs = model.Run(input, ProbeShape(2));
  ASSERT_EQ(outputs.size(), 4u);
  // "sum": per sample, the float sum of its twelve values.
  EXPECT_EQ(outputs[0].shape, (std::vector<int64_t>{2}));
  // The steps 0 to 11 add up to 66, so sample 0 gives -12 + 16.5 = 4.5. Sample 1 starts at 2 and
  // gives 24 + 16.5 = 40.5, which shows that the samples are not mixed.
  EXPECT_FLOAT_EQ(outputs[0].floats[0], 12 * -1.0f + 0.25f * 66);
  EXPECT_FLOAT_EQ(outputs[0].floats[1], 12 * 2.0f + 0.25f * 66);
  // "minus_one": int32 -1 arrives as -1; "seven": int64.
  EXPECT_EQ(outputs[1].ints, (std::vector<int64_t>{-1, -1}));
  // Integer outputs fill ints and leave floats empty, so a caller has to read the vector that fits
  // the output's kind.
  EXPECT_TRUE(outputs[1].floats.empty());
  EXPECT_EQ(outputs[3].ints, (std::vector<int64_t>{7, 7}));
  // "half": the float16 input echoed back, converted to float.
  EXPECT_EQ(outputs[2].shape, (std::vector<int64_t>{2, 3, 2, 2}));
  ASSERT_EQ(outputs[2].floats.size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(outputs[2].floats[i], input.at<float>(i)) << i;
}

TEST(OrtModelTest, UnsupportedOutputTypeNamesTheOutput) {
  OrtModel model(ProbeModel("probe-double"), "cpu");
  try {
    // The model is built outside the try block, so the error has to come from Run: a network with
    // such an output still loads.
    model.Run(cv::Mat::zeros(1, 12, CV_32F), ProbeShape(1));
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "unsupported output type of wide");
  }
}

TEST(OrtModelTest, InputBufferMustMatchTheShape) {
  OrtModel model(ProbeModel("probe-fp16"), "cpu");
  // One value short of 12, then the right count with the wrong element type, then an empty batch.
  // The last is refused although zero values do match a shape of zero samples.
  EXPECT_THROW(model.Run(cv::Mat::zeros(1, 11, CV_32F), ProbeShape(1)), std::invalid_argument);
  EXPECT_THROW(model.Run(cv::Mat::zeros(1, 12, CV_64F), ProbeShape(1)), std::invalid_argument);
  EXPECT_THROW(model.Run(cv::Mat::zeros(1, 0, CV_32F), ProbeShape(0)), std::invalid_argument);
}

TEST(OrtModelTest, FirstRunTakesOverTheSetUpSessionAndANewSizeMakesAnother) {
  testing::LogCapture log;
  OrtModel model(ProbeModel("probe-fp16"), "cpu");
  // Size 0 stands for the session made during construction, which no batch has used yet. The first
  // Run turns it into the session for 3 instead of adding a second entry.
  EXPECT_EQ(model.SessionBatchSizes(), (std::vector<int64_t>{0}));
  model.Run(ProbeInput(3, 0.0f), ProbeShape(3));
  EXPECT_EQ(model.SessionBatchSizes(), (std::vector<int64_t>{3}));
  model.Run(ProbeInput(3, 0.0f), ProbeShape(3));
  model.Run(ProbeInput(1, 0.0f), ProbeShape(1));
  // The repeated batch of 3 reused its session; only the batch of 1 added an entry.
  EXPECT_EQ(model.SessionBatchSizes(), (std::vector<int64_t>{1, 3}));
  EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

TEST(OrtModelTest, NewBatchSizesAreLoggedAtMostEightTimes) {
  testing::LogCapture log;
  OrtModel model(ProbeModel("probe-fp16"), "cpu");
  // Runs before logging is switched on, so size 1 leaves no line and is already known afterwards.
  model.Run(ProbeInput(1, 0.0f), ProbeShape(1));
  model.SetLogNewBatchSizes(true);
  for (int n = 2; n <= 11; ++n) model.Run(ProbeInput(n, 0.0f), ProbeShape(n));
  model.Run(ProbeInput(11, 0.0f), ProbeShape(11));  // known: no line
  const std::vector<std::string> lines = log.Lines();
  // The loop brings ten new sizes, 2 to 11. Sizes 2 to 9 use up the eight lines, and 10 and 11 run
  // without one.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0],
            "info|[inference] probe-fp16: batch of 2 seen for the first time; making it ready");
  EXPECT_EQ(lines[7],
            "info|[inference] probe-fp16: batch of 9 seen for the first time; making it ready");
}

TEST(OrtModelTest, SessionsAreBoundedAndTheLeastRecentlyUsedGoesFirst) {
  OrtModel model(ProbeModel("probe-fp16"), "cpu");
  for (int n = 1; n <= 8; ++n) model.Run(ProbeInput(n, 0.0f), ProbeShape(n));
  model.Run(ProbeInput(1, 0.0f), ProbeShape(1));  // 1 is now more recent than 2
  model.Run(ProbeInput(9, 0.0f), ProbeShape(9));
  // Eight sessions were in use when 9 arrived. Size 1 had just been run again, which left 2 as the
  // oldest. The list is sorted by size, not by use: 9 is the latest and stands last, while 1, the
  // next latest, stands first.
  EXPECT_EQ(model.SessionBatchSizes(), (std::vector<int64_t>{1, 3, 4, 5, 6, 7, 8, 9}));
  // A released size still runs: it gets a session again.
  const std::vector<TensorOutput> outputs = model.Run(ProbeInput(2, 0.0f), ProbeShape(2));
  EXPECT_EQ(outputs[0].shape, (std::vector<int64_t>{2}));
  // Bringing 2 back pushes another size out, so the count stays at the bound instead of growing by
  // one.
  EXPECT_EQ(model.SessionBatchSizes().size(), OrtModel::kMaxSessions);
}

TEST(OrtModelTest, DeclaredOutputsAreCheckedAgainstAContract) {
  OrtModel model(ProbeModel("probe-fp16"), "cpu");
  const std::string file = ProbeModel("probe-fp16").string();
  // Turns success and failure into one string, so both kinds of case compare alike. Exceptions
  // other than runtime_error escape and fail the test.
  const auto message = [&](const std::vector<OutputContract>& contracts) {
    try {
      model.CheckDeclaredOutputs(contracts);
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  using C = OutputContract;
  // Contracts are matched to outputs by position, and two entries against four outputs pass:
  // trailing outputs may go unchecked.
  EXPECT_EQ(message({{C::kFloat, {-1}, "[N]"}, {C::kInteger, {-1}, "[N]"}}), "no error");
  EXPECT_EQ(message({{C::kFloat, {-1, 5}, "[N, 5]"}}),
            file + ": output sum has shape [-1]; [N, 5] is needed");
  EXPECT_EQ(message({{C::kInteger, {-1}, "[N]"}}),
            file + ": output sum holds float values; int32 or int64 values are needed");
  // The first entry fits, so the error has to name the second output.
  EXPECT_EQ(message({{C::kFloat, {-1}, "[N]"}, {C::kFloat, {-1}, "[N]"}}),
            file + ": output minus_one holds int32 values; float or float16 values are needed");
  // Surplus outputs are tolerated, but a contract longer than the output list is not.
  EXPECT_THAT(message(std::vector<C>(5, {C::kFloat, {-1}, "[N]"})),
              HasSubstr("has 4 outputs; 5 are needed"));
  EXPECT_THAT(message({{C::kFloat, {-1}, "[N]"},
                       {C::kInteger, {-1}, "[N]"},
                       {C::kFloat, {-1, 3, 2, 4}, "[N, 3, 2, 4]"}}),
              HasSubstr("output half has shape [-1, 3, 2, 2]; [N, 3, 2, 4] is needed"));
}

TEST(OrtModelTest, RunOutputsAreCheckedAgainstAContract) {
  OrtModel model(ProbeModel("probe-fp16"), "cpu");
  const std::vector<TensorOutput> outputs = model.Run(ProbeInput(2, 0.0f), ProbeShape(2));
  using C = OutputContract;
  // Here the shapes are those of a finished run, [2] for both outputs. A contract's 2 must match
  // exactly, while its -1 accepts whatever size came back.
  EXPECT_NO_THROW(
      model.CheckOutputs(outputs, {{C::kFloat, {2}, "[N]"}, {C::kInteger, {-1}, "[N]"}}));
  try {
    model.CheckOutputs(outputs, {{C::kFloat, {3}, "[3]"}});
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              ProbeModel("probe-fp16").string() + ": output sum has shape [2]; [3] is needed");
  }
  EXPECT_THROW(model.CheckOutputs(outputs, {{C::kInteger, {2}, "[N]"}}), std::runtime_error);
  EXPECT_THROW(model.CheckOutputs(outputs, {{C::kFloat, {2}, "[N]"}, {C::kFloat, {2}, "[N]"}}),
               std::runtime_error);
}

}  // namespace
}  // namespace quorvel
