/*
 * Finds people in a batch of images of differing sizes and returns their boxes in each image's own
 * pixels. Construction reads the input size, pad colour, normalisation and score threshold from
 * the model folder, then refuses a network whose declared tensors do not fit them. Detect chains
 * PrepareInput, RunInput and Decode. The network input passes between the first two through the
 * member input_, so RunInput must follow a PrepareInput of the same number of images, while the
 * placements returned by PrepareInput give Decode the scales it has to undo.
 */
#include "pipeline/perception/OrtPersonDetector.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel {
namespace {

// Values per detection in "dets": x1, y1, x2, y2, score.
constexpr int64_t kBoxValues = 5;

// N and K stay open here because they are known only once a batch has run; RunInput repeats the
// check with the real numbers.
std::vector<OutputContract> DeclaredContract() {
  return {{OutputContract::kFloat, {-1, -1, kBoxValues}, "[N, K, 5]"},
          {OutputContract::kInteger, {-1, -1}, "[N, K]"}};
}

}  // namespace

std::unique_ptr<PersonDetector> MakeOrtPersonDetector(const std::string& model_folder,
                                                      const std::string& device) {
  // The constructor is private and this function is its friend, so std::make_unique could not
  // reach it.
  return std::unique_ptr<PersonDetector>(
      new OrtPersonDetector(std::filesystem::path(model_folder), device));
}

OrtPersonDetector::OrtPersonDetector(const std::filesystem::path& folder, const std::string& device)
    : model_(folder / "end2end.onnx", device) {
  const PipelineJson pipeline = LoadPipelineJson(folder);
  const nlohmann::json resize = FindTransform(pipeline, "Resize");
  const std::array<int, 2> size = ReadInputSize(pipeline, resize, "Resize", "size");
  input_width_ = size[0];
  input_height_ = size[1];

  const nlohmann::json pad = FindTransform(pipeline, "Pad");
  // Without an "img" entry pad_value_ keeps cv::Scalar's default of zeros, which pads with black.
  if (pad.contains("pad_val") && pad["pad_val"].is_object() && pad["pad_val"].contains("img")) {
    const std::array<double, 3> img =
        ReadTriple(pipeline, pad["pad_val"], "Pad", "img", 0.0, 255.0);
    pad_value_ = cv::Scalar(img[0], img[1], img[2], 0.0);
  }
  normalization_ = ReadNormalize(pipeline);
  score_threshold_ = static_cast<float>(ReadNumber(
      pipeline, PostprocessParams(pipeline), "postprocess", "score_thr", 0.05, 0.0, 1.0));
  table_ = MakeNormalizeTable(normalization_);

  // These checks need the input size read above, and they make an unsuitable network fail at
  // construction instead of at the first batch.
  model_.CheckDeclaredInput(input_height_, input_width_);
  model_.CheckDeclaredOutputs(DeclaredContract());
}

std::vector<std::vector<DetectedBox>> OrtPersonDetector::Detect(
    const std::vector<cv::Mat>& images) {
  if (images.empty()) return {};
  const std::vector<LetterboxPlacement> placements = PrepareInput(images);
  return Decode(images, placements, RunInput(static_cast<int64_t>(images.size())));
}

std::vector<LetterboxPlacement> OrtPersonDetector::PrepareInput(
    const std::vector<cv::Mat>& images) {
  // Every image is checked before input_ is touched, so a rejected call leaves the previous input
  // as it was.
  for (const cv::Mat& image : images) {
    if (image.type() != CV_8UC3 || image.empty()) {
      throw std::invalid_argument("person detection needs 8-bit, three-channel images");
    }
  }
  const size_t n = images.size();
  const size_t sample = static_cast<size_t>(3) * input_height_ * input_width_;
  // cv::Mat::create keeps its memory when size and type are unchanged, so a steady batch size does
  // not allocate again.
  input_.create(1, static_cast<int>(n * sample), CV_32F);
  std::vector<LetterboxPlacement> placements(n);
  for (size_t i = 0; i < n; ++i) {
    // canvas_ is shared by all images, so each one must be copied into its sample before the next
    // is letterboxed.
    placements[i] = Letterbox(images[i], input_width_, input_height_, pad_value_, canvas_);
    WriteLetterboxSample(canvas_, placements[i], table_, input_.ptr<float>(), static_cast<int>(i));
  }
  return placements;
}

std::vector<TensorOutput> OrtPersonDetector::RunInput(int64_t batch) {
  std::vector<TensorOutput> outputs = model_.Run(input_, {batch, 3, input_height_, input_width_});
  // The first check leaves K open but proves that "dets" has three dimensions, so shape[1] can be
  // read; the second then holds "labels" to that same K.
  model_.CheckOutputs(outputs, {{OutputContract::kFloat, {batch, -1, kBoxValues}, "[N, K, 5]"}});
  const int64_t k = outputs[0].shape[1];
  model_.CheckOutputs(outputs,
                      {{OutputContract::kFloat, {batch, k, kBoxValues}, "[N, K, 5]"},
                       {OutputContract::kInteger, {batch, k}, "[N, K] with the K of dets"}});
  return outputs;
}

std::vector<std::vector<DetectedBox>> OrtPersonDetector::Decode(
    const std::vector<cv::Mat>& images,
    const std::vector<LetterboxPlacement>& placements,
    const std::vector<TensorOutput>& outputs) const {
  const size_t n = images.size();
  std::vector<std::vector<DetectedBox>> result(n);
  const int64_t k = outputs[0].shape[1];
  const std::vector<float>& dets = outputs[0].floats;
  const std::vector<int64_t>& labels = outputs[1].ints;
  for (size_t b = 0; b < n; ++b) {
    const float max_x = static_cast<float>(images[b].cols - 1);
    const float max_y = static_cast<float>(images[b].rows - 1);
    const LetterboxPlacement& placement = placements[b];
    for (int64_t d = 0; d < k; ++d) {
      // Both outputs are row-major. With k = 100, detection 2 of image 1 starts at (100 + 2) * 5 =
      // 510, has its score at 514 and its label at 102.
      const size_t e = (static_cast<size_t>(b) * k + d) * kBoxValues;
      const float score = dets[e + 4];
      // A score equal to the threshold passes; a score that is not a number does not.
      if (!(score >= score_threshold_)) continue;
      DetectedBox box;
      // Only the scale is undone, with no offset removed: x = 400 at sx = 0.5 becomes 800. The
      // result is clamped to the last pixel, 1919 for an image 1920 wide. With 0.0f as the first
      // argument of std::max, a coordinate that is not a number becomes 0.
      box.x1 = std::min(max_x, std::max(0.0f, dets[e] / placement.sx));
      box.y1 = std::min(max_y, std::max(0.0f, dets[e + 1] / placement.sy));
      box.x2 = std::min(max_x, std::max(0.0f, dets[e + 2] / placement.sx));
      box.y2 = std::min(max_y, std::max(0.0f, dets[e + 3] / placement.sy));
      box.label = static_cast<int32_t>(labels[static_cast<size_t>(b) * k + d]);
      box.score = score;
      result[b].push_back(box);
    }
  }
  return result;
}

}  // namespace quorvel
