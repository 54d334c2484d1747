/*
 * Estimates the keypoints of person boxes spread over several images and returns them grouped by
 * image, in the order of the boxes. Estimate turns all boxes into one flat list of crop jobs, cuts
 * it into batches, and takes each through PrepareBatch, RunBatch and DecodeBatch. Batches may mix
 * images, since each job carries its image index. The network input passes from PrepareBatch to
 * RunBatch through the member input_, so the two must alternate and agree on the batch size.
 * WarmUp sends dummy boxes down the same path to create sessions ahead of real work.
 */
#include "pipeline/perception/OrtPoseEstimator.h"

#include "core/Paths.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quorvel {
namespace {

// Range of "padding" (the box is enlarged by it) and of "simcc_split_ratio" (bins per pixel).
constexpr double kMaxPadding = 10.0;
constexpr double kMaxSplitRatio = 64.0;

// All dimensions are open here; the constructor and RunBatch tie the two outputs to each other and
// to the input size.
std::vector<OutputContract> DeclaredContract() {
  return {{OutputContract::kFloat, {-1, -1, -1}, "[N, K, Wx]"},
          {OutputContract::kFloat, {-1, -1, -1}, "[N, K, Hy]"}};
}

// The index of the first largest value of row[0..n), n at least 1. The maximum is found first
// in eight independent lanes, which the compiler turns into vector code (std::max_element
// cannot be: it tracks an index per comparison); the index is then the first equal value.
int64_t FirstMaxIndex(const float* row, int64_t n, float& best) {
  constexpr int kLanes = 8;
  float lanes[kLanes];
  // Starting from row[0] keeps rows shorter than eight values correct, as the tail loop then does
  // all the work. A value that is not a number never replaces a lane, because comparisons with it
  // are false, but one at row[0] stays in every lane and leads to the fallback at the end.
  for (int l = 0; l < kLanes; ++l) lanes[l] = row[0];
  int64_t i = 0;
  // With n = 20 this loop covers values 0 to 15 in two steps and the tail loop covers 16 to 19.
  for (; i + kLanes <= n; i += kLanes) {
    for (int l = 0; l < kLanes; ++l) lanes[l] = lanes[l] < row[i + l] ? row[i + l] : lanes[l];
  }
  float top = lanes[0];
  for (int l = 1; l < kLanes; ++l) top = top < lanes[l] ? lanes[l] : top;
  for (; i < n; ++i) top = top < row[i] ? row[i] : top;
  // Exact comparison works because top is a copy of one of the values. For the row 1, 5, 5 it
  // returns index 1.
  for (int64_t j = 0; j < n; ++j) {
    if (row[j] == top) {
      best = top;
      return j;
    }
  }
  // Only a row of values that are not numbers gets here.
  best = row[0];
  return 0;
}

}  // namespace

// Returns the first bucket that holds n, which is the smallest fitting one only while
// kBatchBuckets is ascending. An n above every bucket comes back unchanged.
int64_t BatchBucket(int64_t n) {
  for (int64_t bucket : kBatchBuckets) {
    if (bucket >= n) return bucket;
  }
  return n;
}

std::unique_ptr<PoseEstimator> MakeOrtPoseEstimator(const std::string& model_folder,
                                                    const std::string& device) {
  // The private constructor is open to this friend function but not to std::make_unique.
  return std::unique_ptr<PoseEstimator>(
      new OrtPoseEstimator(std::filesystem::path(model_folder), device));
}

std::unique_ptr<PoseEstimator> MakeOrtPoseEstimator(const PipelineConfig& config) {
  return MakeOrtPoseEstimator(ResolveResourcePath(config.rtm_pose_path).string(),
                              config.inference_device);
}

OrtPoseEstimator::OrtPoseEstimator(const std::filesystem::path& folder, const std::string& device)
    : model_(folder / "end2end.onnx", device) {
  const PipelineJson pipeline = LoadPipelineJson(folder);
  const nlohmann::json affine = FindTransform(pipeline, "TopDownAffine");
  const std::array<int, 2> size = ReadInputSize(pipeline, affine, "TopDownAffine", "image_size");
  input_width_ = size[0];
  input_height_ = size[1];
  const nlohmann::json center_scale = FindTransform(pipeline, "TopDownGetBboxCenterScale");
  padding_ = static_cast<float>(ReadNumber(pipeline,
                                           center_scale,
                                           "TopDownGetBboxCenterScale",
                                           "padding",
                                           1.25,
                                           0.0,
                                           kMaxPadding,
                                           true));
  normalization_ = ReadNormalize(pipeline);
  split_ratio_ = static_cast<float>(ReadNumber(pipeline,
                                               PostprocessParams(pipeline),
                                               "postprocess",
                                               "simcc_split_ratio",
                                               2.0,
                                               0.0,
                                               kMaxSplitRatio,
                                               true));
  // The table is derived from normalization_, so it has to be built after that is read.
  table_ = MakeNormalizeTable(normalization_);

  model_.CheckDeclaredInput(input_height_, input_width_);
  model_.CheckDeclaredOutputs(DeclaredContract());
  const std::vector<TensorInfo>& outputs = model_.OutputInfo();
  // A network may declare no shape at all, so -1 stands for "unknown" here. Indices 1 and 2 of a
  // declared shape rely on CheckDeclaredOutputs having run first.
  const int64_t k_x = outputs[0].shape.empty() ? -1 : outputs[0].shape[1];
  const int64_t k_y = outputs[1].shape.empty() ? -1 : outputs[1].shape[1];
  // Keypoint counts are compared only when both are declared; RunBatch compares the real ones on
  // every run.
  if (k_x >= 0 && k_y >= 0 && k_x != k_y) {
    throw std::runtime_error(model_.ModelPath().string() + ": outputs " + outputs[0].name +
                             " and " + outputs[1].name + " have different keypoint counts");
  }
  const int64_t bins_x = outputs[0].shape.empty() ? -1 : outputs[0].shape[2];
  const int64_t bins_y = outputs[1].shape.empty() ? -1 : outputs[1].shape[2];
  // CheckBins uses the input size and split_ratio_, so it must come after both are set.
  CheckBins(bins_x, bins_y);
}

void OrtPoseEstimator::CheckBins(int64_t bins_x, int64_t bins_y) const {
  // An open dimension (negative) is checked when a run shows it.
  const auto check = [&](int64_t bins, int side, const std::string& name, const char* side_name) {
    const double expected = static_cast<double>(side) * split_ratio_;
    // An input width of 192 at a split ratio of 2 expects 384 bins. The tolerance of less than one
    // bin allows for rounding when the product is not whole: 193 at 1.5 gives 289.5, and both 289
    // and 290 pass.
    if (bins >= 0 && !(std::abs(static_cast<double>(bins) - expected) < 1.0)) {
      throw std::runtime_error(model_.ModelPath().string() + ": output " + name + " has " +
                               std::to_string(bins) + " bins; the input " + side_name + " " +
                               std::to_string(side) +
                               " of pipeline.json and its split ratio give " +
                               std::to_string(static_cast<int64_t>(std::lround(expected))));
    }
  };
  check(bins_x, input_width_, model_.OutputNames()[0], "width");
  check(bins_y, input_height_, model_.OutputNames()[1], "height");
}

std::vector<std::vector<EstimatedPose>> OrtPoseEstimator::Estimate(
    const std::vector<cv::Mat>& images,
    const std::vector<PersonBox>& boxes,
    const std::vector<int>& counts) {
  // Every image gets an entry, so one without boxes yields an empty list and indices still match
  // the caller's images.
  std::vector<std::vector<EstimatedPose>> result(images.size());
  // With no boxes the images and counts are not examined, so empty images are accepted here.
  if (boxes.empty()) return result;
  const std::vector<CropJob> jobs = PlanCrops(images, boxes, counts);
  for (size_t first = 0; first < jobs.size(); first += kLargestBatchBucket) {
    const size_t count = std::min<size_t>(kLargestBatchBucket, jobs.size() - first);
    // The returned batch size can exceed count because of bucketing. DecodeBatch is given count,
    // so the outputs of the filler samples are dropped.
    const int64_t batch = PrepareBatch(images, jobs, first, count);
    DecodeBatch(RunBatch(batch), jobs, first, count, result);
  }
  return result;
}

std::vector<OrtPoseEstimator::CropJob> OrtPoseEstimator::PlanCrops(
    const std::vector<cv::Mat>& images,
    const std::vector<PersonBox>& boxes,
    const std::vector<int>& counts) const {
  if (counts.size() != images.size()) {
    throw std::invalid_argument("pose estimation: " + std::to_string(counts.size()) +
                                " box counts for " + std::to_string(images.size()) + " images");
  }
  size_t counted = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    // An image without boxes is skipped unchecked, so it may be empty. A negative count acts as
    // zero, here and in the loop that builds the jobs.
    if (counts[i] <= 0) continue;
    if (images[i].type() != CV_8UC3 || images[i].empty()) {
      throw std::invalid_argument("pose estimation needs 8-bit, three-channel images");
    }
    counted += static_cast<size_t>(counts[i]);
  }
  // This equality keeps boxes[j] below within range and leaves no box without an image.
  if (counted != boxes.size()) {
    throw std::invalid_argument("pose estimation: the counts add up to " + std::to_string(counted) +
                                " boxes, but " + std::to_string(boxes.size()) + " were given");
  }
  std::vector<CropJob> jobs;
  jobs.reserve(boxes.size());
  // j runs on across the images. Counts of 2, 0 and 1 give boxes 0 and 1 to image 0 and box 2 to
  // image 2.
  size_t j = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    for (int c = 0; c < counts[i]; ++c, ++j) {
      const PersonBox& box = boxes[j];
      jobs.push_back(
          {i, MakeCropBox(box.x1, box.y1, box.x2, box.y2, input_width_, input_height_, padding_)});
    }
  }
  return jobs;
}

int64_t OrtPoseEstimator::PrepareBatch(const std::vector<cv::Mat>& images,
                                       const std::vector<CropJob>& jobs,
                                       size_t first,
                                       size_t count) {
  // Rounding up limits how many distinct batch sizes occur, and with them the sessions the model
  // has to create and keep.
  const int64_t batch = BatchBucket(static_cast<int64_t>(count));
  const size_t sample = static_cast<size_t>(3) * input_height_ * input_width_;
  // A reused buffer still holds the crops of an earlier batch, so every sample must be rewritten:
  // the first count by crops, the rest by zeros.
  input_.create(1, static_cast<int>(batch * sample), CV_32F);
  float* input = input_.ptr<float>();
  for (size_t s = 0; s < count; ++s) {
    const CropJob& job = jobs[first + s];
    WriteCropSample(images[job.image],
                    job.crop,
                    input_width_,
                    input_height_,
                    table_,
                    input,
                    static_cast<int>(s),
                    crop_scratch_);
  }
  // The samples beyond the boxes are zeros; their outputs are ignored.
  std::memset(
      input + count * sample, 0, (static_cast<size_t>(batch) - count) * sample * sizeof(float));
  return batch;
}

std::vector<TensorOutput> OrtPoseEstimator::RunBatch(int64_t batch) {
  std::vector<TensorOutput> outputs = model_.Run(input_, {batch, 3, input_height_, input_width_});
  // The first check proves both outputs have three dimensions, so the sizes below can be read. The
  // second requires both to have this batch size and the same K.
  model_.CheckOutputs(outputs, DeclaredContract());
  const int64_t k = outputs[0].shape[1];
  const int64_t bins_x = outputs[0].shape[2];
  const int64_t bins_y = outputs[1].shape[2];
  model_.CheckOutputs(
      outputs,
      {{OutputContract::kFloat, {batch, k, bins_x}, "[N, K, Wx]"},
       {OutputContract::kFloat, {batch, k, bins_y}, "[N, K, Hy] with the N and K of simcc_x"}});
  // The contracts above are built from the run's own sizes, so they would accept zero.
  // FirstMaxIndex reads row[0] and needs at least one bin.
  if (k < 1 || bins_x < 1 || bins_y < 1) {
    throw std::runtime_error(model_.ModelPath().string() +
                             ": the network gave no keypoints or no bins");
  }
  // Repeated for each run because the network may have left its bin dimensions open at load time.
  CheckBins(bins_x, bins_y);
  return outputs;
}

void OrtPoseEstimator::DecodeBatch(const std::vector<TensorOutput>& outputs,
                                   const std::vector<CropJob>& jobs,
                                   size_t first,
                                   size_t count,
                                   std::vector<std::vector<EstimatedPose>>& result) const {
  const int64_t k = outputs[0].shape[1];
  const int64_t bins_x = outputs[0].shape[2];
  const int64_t bins_y = outputs[1].shape[2];
  const float* simcc_x = outputs[0].floats.data();
  const float* simcc_y = outputs[1].floats.data();
  const float width = static_cast<float>(input_width_);
  const float height = static_cast<float>(input_height_);
  for (size_t s = 0; s < count; ++s) {
    const CropJob& job = jobs[first + s];
    const CropBox& box = job.crop;
    EstimatedPose pose;
    pose.points.reserve(static_cast<size_t>(k));
    pose.scores.reserve(static_cast<size_t>(k));
    for (int64_t kp = 0; kp < k; ++kp) {
      // Rows are laid out by sample, then keypoint. With k = 17 and 384 bins, keypoint 2 of sample
      // 1 starts at (17 + 2) * 384 = 7296.
      const float* row_x = simcc_x + (static_cast<size_t>(s) * k + kp) * bins_x;
      const float* row_y = simcc_y + (static_cast<size_t>(s) * k + kp) * bins_y;
      // The first of equal maxima wins.
      float best_x = 0.0f;
      float best_y = 0.0f;
      const float ix = static_cast<float>(FirstMaxIndex(row_x, bins_x, best_x));
      const float iy = static_cast<float>(FirstMaxIndex(row_y, bins_y, best_y));
      // The bin becomes an input pixel, then a fraction of the crop, then an image position. Bin
      // 192 at ratio 2 and width 192 is fraction 0.5; with sw = 100 and cx = 300 that gives 50 +
      // 300 - 50 = 300, the crop's centre. The result is not clamped, so a keypoint can lie
      // outside the image.
      const float x = ix / split_ratio_ / width * box.sw + box.cx - box.sw / 2.0f;
      const float y = iy / split_ratio_ / height * box.sh + box.cy - box.sh / 2.0f;
      pose.points.emplace_back(x, y);
      // The weaker axis sets the score, so a strong peak in x alone does not make a keypoint look
      // certain.
      pose.scores.push_back(std::min(best_x, best_y));
    }
    // Jobs are decoded in their original order, batch after batch, so pose n of an image belongs
    // to its box n.
    result[job.image].push_back(std::move(pose));
  }
}

// Runs the network once per useful bucket so that sessions exist before real frames arrive. The
// images must be ones Estimate accepts, because each of them receives at least one box.
void OrtPoseEstimator::WarmUp(const std::vector<cv::Mat>& images) {
  const int64_t cameras = static_cast<int64_t>(images.size());
  if (cameras == 0) return;
  // Covers up to two people per camera: three cameras warm up to the bucket that holds 6, a single
  // camera up to 2.
  const int64_t largest = cameras < 2 ? 2 : BatchBucket(2 * cameras);
  for (int64_t m : kBatchBuckets) {
    // A bucket smaller than the number of cameras cannot give every image a box.
    if (m < cameras || m > largest) continue;
    const std::vector<PersonBox> boxes(static_cast<size_t>(m),
                                       PersonBox{0.0f, 0.0f, 100.0f, 100.0f});
    std::vector<int> counts(static_cast<size_t>(cameras), 1);
    // The first image takes the surplus so that the counts add up to m, as PlanCrops demands:
    // three cameras and m = 4 give 2, 1, 1.
    counts[0] = static_cast<int>(m - cameras + 1);
    Estimate(images, boxes, counts);
  }
  // Switched on last so that the batch sizes first used during warm-up are not logged. With no
  // images the early return leaves logging as it was.
  model_.SetLogNewBatchSizes(true);
}

}  // namespace quorvel
