#!/usr/bin/python3
"""Makes the small ONNX models that the perception tests and benchmarks run.

No real person-detector or whole-body pose weights can be fetched here, so these networks
compute their answers from the picture with a handful of plain operators, while keeping the
tensor names, shapes and element types of the real exported models:

  detector, detector-fp16
      An RTMDet-nano-like network: input "input" [N, 3, 320, 320], outputs "dets" [N, 8, 5]
      (x1, y1, x2, y2, score in input pixels) and "labels" [N, 8]. It boxes every light grey
      region (a synthetic person), one box per run of light columns, so several people side by
      side give several boxes. Float32 with int64 labels, or float16 with int32 labels.
  pose, pose-fp16
      An RTMW-like whole-body network: input "input" [N, 3, 256, 192], outputs "simcc_x"
      [N, 133, 384] and "simcc_y" [N, 133, 512] (split ratio 2). Keypoint k (k below the palette
      size) peaks at the centroid of the crop's pixels of palette colour k; the other keypoints
      stay zero. Float32, or float16 input and outputs. Palette: the 17 body keypoints.
  pose-feet
      The float32 pose network with the whole-body palette of 23 colours: the 17 body keypoints
      and the six foot keypoints (whole-body 17 to 22), so that studio images of people give
      every keypoint of the 26-keypoint body.
  probe-fp16, probe-double
      Tiny networks for the runtime's own tests: a float16 input echoed back with a sum, an
      int32 -1 and an int64 output; and a network with a double output, which is unsupported.
  detector-four-columns, pose-one-output, detector-batch-one
      Networks that break the decoders' contracts (boxes with four values; one output only; an
      input that takes batches of one image only).

scene.json records the colours of the synthetic scene (person grey, background, palette, and the
whole-body palette whose first 17 colours are the palette) that the tests draw. Run with Debian's python3-onnx:  /usr/bin/python3 scripts/make_test_models.py
The output is deterministic; commit it when it changes.
"""

import itertools
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "models")

# The synthetic scene: people are light grey rectangles on a dark background, their keypoints
# small discs of palette colours inside the rectangle. The detector's letterbox pads with 114.
PERSON_RGB = [210, 210, 210]
BACKGROUND_RGB = [40, 40, 40]
PAD_VALUE = 114
CROP_BORDER = 0
# Coverage ramp of the detector on the smallest channel: below LO nothing, above HI a person.
COVER_LO = 120.0
COVER_HI = 200.0

DET_SIZE = 320
DET_SLOTS = 8
DET_MEAN = [103.53, 116.28, 123.675]
DET_STD = [57.375, 57.12, 58.395]

POSE_W = 192
POSE_H = 256
POSE_K = 133
SPLIT = 2.0
POSE_MEAN = [123.675, 116.28, 103.53]
POSE_STD = [58.395, 57.12, 57.375]
PALETTE_SIZE = 17
WHOLEBODY_PALETTE_SIZE = 23
# How many separable colours the search must find: the whole-body palette and one to spare.
SEPARABLE_COLOURS = 24
COLOUR_TAU = 40.0  # a crop pixel farther than this from palette colour k does not count for k
SIMCC_SIGMA_PX = 1.0


def segment_distance(p, a, b):
    ab = b - a
    t = np.clip(np.dot(p - a, ab) / max(np.dot(ab, ab), 1e-9), 0.0, 1.0)
    return float(np.linalg.norm(p - (a + t * ab)))


def make_palette():
    """Colours far from each other, from the greys of the scene, and from every blend of a colour
    with a grey (the edges of a warped disc), so a blend never counts for another keypoint.
    Found greedily in a fixed order, so a longer list starts with the shorter one."""
    greys = [np.array([v, v, v], float) for v in (PERSON_RGB[0], BACKGROUND_RGB[0], PAD_VALUE, 0)]
    chosen = []
    for c in itertools.product([0, 80, 160, 240], repeat=3):
        c = np.array(c, float)
        if any(np.linalg.norm(c - g) < 2 * COLOUR_TAU for g in greys):
            continue
        if any(segment_distance(c, g1, g2) <= 1.2 * COLOUR_TAU
               for g1, g2 in itertools.combinations(greys, 2)):
            continue
        fits = True
        for o in chosen:
            if np.linalg.norm(c - o) < 2 * COLOUR_TAU:
                fits = False
            for g in greys:
                if (segment_distance(c, o, g) <= 1.2 * COLOUR_TAU or
                        segment_distance(o, c, g) <= 1.2 * COLOUR_TAU):
                    fits = False
        if fits:
            chosen.append(c)
        if len(chosen) == SEPARABLE_COLOURS:
            return [[int(v) for v in c] for c in chosen]
    sys.exit("palette: not enough separable colours")


class Graph:
    """A small builder of ONNX graphs with generated value names."""

    def __init__(self):
        self.nodes = []
        self.inits = []
        self.count = 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, value, dtype=np.float32, hint="c"):
        n = self.name(hint)
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), n))
        return n

    def op(self, op_type, inputs, hint=None, outputs=None, **attrs):
        outs = outputs or [self.name(hint or op_type.lower())]
        self.nodes.append(helper.make_node(op_type, inputs, outs, **attrs))
        return outs[0]

    def model(self, name, inputs, outputs):
        graph = helper.make_graph(self.nodes, name, inputs, outputs, self.inits)
        model = helper.make_model(
            graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="quorvel-tests")
        model.ir_version = 8
        onnx.checker.check_model(model)
        return model


def to_raw(g, x, mean, std):
    """Undoes the pipeline's normalisation: back to 0..255 pixel values, planes as fed."""
    m = g.const(np.array(mean, np.float32).reshape(1, 3, 1, 1), hint="mean")
    s = g.const(np.array(std, np.float32).reshape(1, 3, 1, 1), hint="std")
    return g.op("Add", [g.op("Mul", [x, s]), m], "raw")


def make_detector(half, box_values=5, batch="batch"):
    g = Graph()
    elem = TensorProto.FLOAT16 if half else TensorProto.FLOAT
    x = "input"
    if half:
        x = g.op("Cast", [x], "input_float", to=TensorProto.FLOAT)
    raw = to_raw(g, x, DET_MEAN, DET_STD)
    darkest = g.op("ReduceMin", [raw], "darkest", axes=[1], keepdims=1)  # [N,1,H,W]
    cover = g.op("Div", [g.op("Sub", [darkest, g.const(COVER_LO)]), g.const(COVER_HI - COVER_LO)])
    cover = g.op("Clip", [cover, g.const(0.0), g.const(1.0)], "cover")
    colprof = g.op("ReduceMax", [cover], "colprof", axes=[1, 2], keepdims=0)  # [N,W]
    lit = g.op("Cast", [g.op("Greater", [colprof, g.const(0.0)])], "lit", to=TensorProto.FLOAT)
    # A run of lit columns starts where the column to its left is dark.
    padded = g.op("Pad", [lit, g.const([0, 1, 0, 0], np.int64)], "padded")
    prev = g.op("Slice", [padded, g.const([0], np.int64), g.const([DET_SIZE], np.int64),
                          g.const([1], np.int64)], "prev")
    start = g.op("Mul", [lit, g.op("Sub", [g.const(1.0), prev])], "start")
    run_id = g.op("Mul", [g.op("CumSum", [start, g.const(1, np.int64)]), lit], "run_id")
    slots = g.const(np.arange(1, DET_SLOTS + 1, dtype=np.float32).reshape(1, DET_SLOTS, 1), hint="k")
    in_run = g.op("Cast", [g.op("Equal", [g.op("Unsqueeze", [run_id, g.const([1], np.int64)]), slots])],
                  "in_run", to=TensorProto.FLOAT)  # [N,K,W]
    wprof = g.op("Mul", [in_run, g.op("Unsqueeze", [colprof, g.const([1], np.int64)])], "wprof")
    axis2 = g.const([2], np.int64)
    width = g.op("ReduceSum", [wprof, axis2], "width", keepdims=0)  # [N,K]
    eps = g.const(1e-6)
    cols = g.const(np.arange(DET_SIZE, dtype=np.float32).reshape(1, 1, DET_SIZE), hint="cols")
    cx = g.op("Div", [g.op("ReduceSum", [g.op("Mul", [wprof, cols]), axis2], keepdims=0),
                      g.op("Add", [width, eps])], "cx")
    # The rows of a run: the most covered pixel of each row among the run's columns.
    masked = g.op("Mul", [cover, g.op("Unsqueeze", [in_run, g.const([2], np.int64)])])  # [N,K,H,W]
    rowprof = g.op("ReduceMax", [masked], "rowprof", axes=[3], keepdims=0)  # [N,K,H]
    height = g.op("ReduceSum", [rowprof, axis2], "height", keepdims=0)
    rows = g.const(np.arange(DET_SIZE, dtype=np.float32).reshape(1, 1, DET_SIZE), hint="rows")
    cy = g.op("Div", [g.op("ReduceSum", [g.op("Mul", [rowprof, rows]), axis2], keepdims=0),
                      g.op("Add", [height, eps])], "cy")
    present = g.op("Cast", [g.op("Greater", [width, g.const(0.0)])], "present", to=TensorProto.FLOAT)
    # Pixel i covers [i, i + 1): a run centred on pixel c of width w spans c + 0.5 -+ w / 2.
    half_w = g.op("Mul", [width, g.const(0.5)])
    half_h = g.op("Mul", [height, g.const(0.5)])
    cx = g.op("Add", [cx, g.const(0.5)])
    cy = g.op("Add", [cy, g.const(0.5)])
    values = [g.op("Sub", [cx, half_w]), g.op("Sub", [cy, half_h]),
              g.op("Add", [cx, half_w]), g.op("Add", [cy, half_h]),
              g.op("Mul", [present, g.const(0.9)])]
    values = values[:box_values]
    cols3 = [g.op("Unsqueeze", [v, axis2]) for v in values]
    dets = g.op("Concat", cols3, "dets_raw", axis=2)
    dets = g.op("Mul", [dets, g.op("Unsqueeze", [present, axis2])], "dets_float")
    g.op("Cast", [dets], outputs=["dets"], to=elem)
    label_type = TensorProto.INT32 if half else TensorProto.INT64
    g.op("Cast", [g.op("Mul", [present, g.const(0.0)])], outputs=["labels"], to=label_type)
    inputs = [helper.make_tensor_value_info("input", elem, [batch, 3, DET_SIZE, DET_SIZE])]
    outputs = [helper.make_tensor_value_info("dets", elem, ["batch", "num_dets", box_values]),
               helper.make_tensor_value_info("labels", label_type, ["batch", "num_dets"])]
    return g.model("detector", inputs, outputs)


def make_pose(half, palette, one_output=False):
    g = Graph()
    elem = TensorProto.FLOAT16 if half else TensorProto.FLOAT
    x = "input"
    if half:
        x = g.op("Cast", [x], "input_float", to=TensorProto.FLOAT)
    raw = to_raw(g, x, POSE_MEAN, POSE_STD)  # planes R, G, B
    colours = np.array(palette, np.float32)  # [P,3] in R, G, B
    p = len(palette)
    # 1 - |pixel - colour|^2 / tau^2 = (2 pixel.colour + tau^2 - |colour|^2) / tau^2 - |pixel|^2 / tau^2,
    # one channel per colour: a 1x1 convolution less the scaled pixel norm.
    tau2 = COLOUR_TAU ** 2
    weight = g.const((2.0 * colours / tau2).reshape(p, 3, 1, 1), hint="w")
    bias = g.const((tau2 - (colours ** 2).sum(axis=1)) / tau2, hint="b")
    cross = g.op("Conv", [raw, weight, bias], "cross", kernel_shape=[1, 1])
    norm = g.op("ReduceSumSquare", [g.op("Mul", [raw, g.const(1.0 / COLOUR_TAU)])], "norm", axes=[1],
                keepdims=1)
    match = g.op("Relu", [g.op("Sub", [cross, norm])], "match")  # [N,P,H,W]
    colsum = g.op("ReduceSum", [match, g.const([2], np.int64)], "colsum", keepdims=0)  # [N,P,W]
    rowsum = g.op("ReduceSum", [match, g.const([3], np.int64)], "rowsum", keepdims=0)  # [N,P,H]
    axis2 = g.const([2], np.int64)
    mass = g.op("Add", [g.op("ReduceSum", [colsum, axis2], keepdims=1), g.const(1e-6)], "mass")
    cols = g.const(np.arange(POSE_W, dtype=np.float32).reshape(1, 1, POSE_W), hint="cols")
    rows = g.const(np.arange(POSE_H, dtype=np.float32).reshape(1, 1, POSE_H), hint="rows")
    cx = g.op("Div", [g.op("ReduceSum", [g.op("Mul", [colsum, cols]), axis2], keepdims=1), mass], "cx")
    cy = g.op("Div", [g.op("ReduceSum", [g.op("Mul", [rowsum, rows]), axis2], keepdims=1), mass], "cy")
    score = g.op("ReduceMax", [match], "score", axes=[2, 3], keepdims=0)
    score = g.op("Unsqueeze", [score, axis2], "score3")  # [N,P,1]

    def simcc(centre, bins, out):
        positions = g.const((np.arange(bins, dtype=np.float32) / SPLIT).reshape(1, 1, bins), hint="bins")
        d = g.op("Sub", [positions, centre])
        peak = g.op("Exp", [g.op("Mul", [g.op("Mul", [d, d]), g.const(-0.5 / SIMCC_SIGMA_PX ** 2)])])
        rows_p = g.op("Mul", [peak, score])  # [N,P,bins]
        full = g.op("Pad", [rows_p, g.const([0, 0, 0, 0, POSE_K - p, 0], np.int64)])
        g.op("Cast", [full], outputs=[out], to=elem)

    simcc(cx, int(POSE_W * SPLIT), "simcc_x")
    outputs = [helper.make_tensor_value_info("simcc_x", elem, ["batch", POSE_K, int(POSE_W * SPLIT)])]
    if not one_output:
        simcc(cy, int(POSE_H * SPLIT), "simcc_y")
        outputs.append(
            helper.make_tensor_value_info("simcc_y", elem, ["batch", POSE_K, int(POSE_H * SPLIT)]))
    inputs = [helper.make_tensor_value_info("input", elem, ["batch", 3, POSE_H, POSE_W])]
    return g.model("pose", inputs, outputs)


def make_probe(double_output):
    """input [N,3,2,2]: float16 echoed as "half", its sum as float "sum", -1 as int32 "minus_one"
    and 7 as int64 "seven"; or, with double_output, the float input as a double "wide"."""
    g = Graph()
    if double_output:
        g.op("Cast", ["input"], outputs=["wide"], to=TensorProto.DOUBLE)
        inputs = [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["batch", 3, 2, 2])]
        outputs = [helper.make_tensor_value_info("wide", TensorProto.DOUBLE, ["batch", 3, 2, 2])]
        return g.model("probe", inputs, outputs)
    g.op("Identity", ["input"], outputs=["half"])
    as_float = g.op("Cast", ["input"], to=TensorProto.FLOAT)
    total = g.op("ReduceSum", [as_float, g.const([1, 2, 3], np.int64)], outputs=["sum"], keepdims=0)
    zero = g.op("Mul", [total, g.const(0.0)])
    g.op("Cast", [g.op("Sub", [zero, g.const(1.0)])], outputs=["minus_one"], to=TensorProto.INT32)
    g.op("Cast", [g.op("Add", [zero, g.const(7.0)])], outputs=["seven"], to=TensorProto.INT64)
    inputs = [helper.make_tensor_value_info("input", TensorProto.FLOAT16, ["batch", 3, 2, 2])]
    outputs = [helper.make_tensor_value_info("sum", TensorProto.FLOAT, ["batch"]),
               helper.make_tensor_value_info("minus_one", TensorProto.INT32, ["batch"]),
               helper.make_tensor_value_info("half", TensorProto.FLOAT16, ["batch", 3, 2, 2]),
               helper.make_tensor_value_info("seven", TensorProto.INT64, ["batch"])]
    return g.model("probe", inputs, outputs)


def detector_pipeline():
    """The shape of a deployed RTMDet pipeline.json, with the values this network expects."""
    return {"pipeline": {"input": ["img"], "output": ["post_output"], "tasks": [
        {"type": "Task", "module": "Transform", "name": "Preprocess", "input": ["img"],
         "output": ["prep_output"], "transforms": [
             {"type": "LoadImageFromFile", "backend_args": None},
             {"type": "Resize", "keep_ratio": True, "size": [DET_SIZE, DET_SIZE]},
             {"type": "Pad", "size": [DET_SIZE, DET_SIZE],
              "pad_val": {"img": [PAD_VALUE, PAD_VALUE, PAD_VALUE]}},
             {"type": "Normalize", "to_rgb": False, "mean": DET_MEAN, "std": DET_STD},
             {"type": "Pad", "size_divisor": 1},
             {"type": "DefaultFormatBundle"},
             {"type": "Collect", "keys": ["img"], "meta_keys": ["img_shape", "scale_factor"]}]},
        {"name": "rtmdet", "type": "Task", "module": "Net", "is_batched": True,
         "input": ["prep_output"], "output": ["infer_output"], "input_map": {"img": "input"},
         "output_map": {}},
        {"type": "Task", "module": "mmdet", "name": "postprocess", "component": "ResizeBBox",
         "params": {"nms_pre": 1000, "min_bbox_size": 0, "score_thr": 0.05,
                    "nms": {"type": "nms", "iou_threshold": 0.6}, "max_per_img": 100},
         "output": ["post_output"], "input": ["prep_output", "infer_output"]}]}}


def pose_pipeline():
    """The shape of a deployed RTMW pipeline.json, with the values this network expects."""
    return {"pipeline": {"input": ["img"], "output": ["post_output"], "tasks": [
        {"type": "Task", "module": "Transform", "name": "Preprocess", "input": ["img"],
         "output": ["prep_output"], "transforms": [
             {"type": "LoadImageFromFile"},
             {"type": "TopDownGetBboxCenterScale", "padding": 1.25},
             {"type": "TopDownAffine", "image_size": [POSE_W, POSE_H]},
             {"type": "Normalize", "mean": POSE_MEAN, "std": POSE_STD, "to_rgb": True},
             {"type": "ImageToTensor", "keys": ["img"]},
             {"type": "Collect", "keys": ["img"], "meta_keys": ["bbox", "center", "scale"]}]},
        {"name": "topdownposeestimator", "type": "Task", "module": "Net", "is_batched": True,
         "input": ["prep_output"], "output": ["infer_output"], "input_map": {"img": "input"},
         "output_map": {}},
        {"type": "Task", "module": "mmpose", "name": "postprocess",
         "component": "SimCCLabelDecode",
         "params": {"flip_test": False, "type": "SimCCLabel", "input_size": [POSE_W, POSE_H],
                    "smoothing_type": "gaussian", "sigma": [6.0, 6.93],
                    "simcc_split_ratio": SPLIT, "normalize": False, "use_dark": False},
         "output": ["post_output"], "input": ["prep_output", "infer_output"]}]}}


def probe_pipeline():
    return {"pipeline": {"tasks": [{"name": "Preprocess", "transforms": [
        {"type": "Normalize", "mean": [0, 0, 0], "std": [1, 1, 1]}]}]}}


def write_folder(name, model, pipeline):
    folder = os.path.join(OUT_DIR, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "end2end.onnx"), "wb") as f:
        f.write(model.SerializeToString())
    with open(os.path.join(folder, "pipeline.json"), "w") as f:
        json.dump(pipeline, f, indent=2)
        f.write("\n")


def main():
    colours = make_palette()
    palette = colours[:PALETTE_SIZE]
    wholebody_palette = colours[:WHOLEBODY_PALETTE_SIZE]
    write_folder("detector", make_detector(False), detector_pipeline())
    write_folder("detector-fp16", make_detector(True), detector_pipeline())
    write_folder("detector-four-columns", make_detector(False, box_values=4), detector_pipeline())
    write_folder("detector-batch-one", make_detector(False, batch=1), detector_pipeline())
    write_folder("pose", make_pose(False, palette), pose_pipeline())
    write_folder("pose-fp16", make_pose(True, palette), pose_pipeline())
    write_folder("pose-one-output", make_pose(False, palette, one_output=True), pose_pipeline())
    write_folder("pose-feet", make_pose(False, wholebody_palette), pose_pipeline())
    write_folder("probe-fp16", make_probe(False), probe_pipeline())
    write_folder("probe-double", make_probe(True), probe_pipeline())
    scene = {"person_rgb": PERSON_RGB, "background_rgb": BACKGROUND_RGB, "palette_rgb": palette,
             "wholebody_palette_rgb": wholebody_palette, "pose_keypoints": POSE_K}
    with open(os.path.join(OUT_DIR, "scene.json"), "w") as f:
        json.dump(scene, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
