# Makes the FBX test fixtures under tests/data/fbx with Blender, and beside each one a JSON file
# of what Blender itself reports for the same scene (world transforms of bones and objects in
# metres with Z up, vertex positions and vertex-group weights, posed bones per frame). The tests
# read the FBX files with our FBX layer and compare with these reports.
#
# Run (Blender 3.4 from Debian, no display needed):
#   blender -b --factory-startup --python scripts/make_fbx_fixtures.py -- tests/data/fbx
#
# The same script makes the two built-in character rigs that ship beside the executable (a
# skinned humanoid with all five fingers of four joints per hand, Quor.fbx, and a variant of
# other proportions, Quorl.fbx):
#   blender -b --factory-startup --python scripts/make_fbx_fixtures.py -- --template template
#
# The files are committed, so the tests do not need Blender. Every export option that matters is
# set explicitly: no leaf bones, the armature as a null node named "Armature", Blender's own bone
# axes (Y along the bone), every frame keyed (no curve simplification), only the active action.
import json
import math
import os
import sys

import bpy
from mathutils import Matrix, Vector

ARGS = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
TEMPLATE = ARGS[1] if len(ARGS) >= 2 and ARGS[0] == "--template" else None
OUT = ARGS[0] if ARGS and TEMPLATE is None else "tests/data/fbx"
ASSIMP_FBX = "/usr/share/assimp/models/FBX"
CMU_BVH = "/usr/share/assimp/models/BVH/01_01.bvh"  # CMU motion capture, 120 fps

# Joint heads of a small humanoid in T-pose, metres, Z up, facing -Y; Mixamo naming.
JOINTS = [
    # name, parent, head
    ("Hips", None, (0.0, 0.0, 1.00)),
    ("Spine", "Hips", (0.0, 0.01, 1.10)),
    ("Spine1", "Spine", (0.0, 0.015, 1.22)),
    ("Spine2", "Spine1", (0.0, 0.01, 1.34)),
    ("Neck", "Spine2", (0.0, 0.0, 1.50)),
    ("Head", "Neck", (0.0, -0.01, 1.60)),
    ("HeadTop_End", "Head", (0.0, -0.01, 1.80)),
    ("LeftShoulder", "Spine2", (0.05, 0.0, 1.45)),
    ("LeftArm", "LeftShoulder", (0.18, 0.01, 1.45)),
    ("LeftForeArm", "LeftArm", (0.45, 0.03, 1.44)),
    ("LeftHand", "LeftForeArm", (0.70, 0.02, 1.43)),
    ("RightShoulder", "Spine2", (-0.05, 0.0, 1.45)),
    ("RightArm", "RightShoulder", (-0.18, 0.01, 1.45)),
    ("RightForeArm", "RightArm", (-0.45, 0.03, 1.44)),
    ("RightHand", "RightForeArm", (-0.70, 0.02, 1.43)),
    ("LeftUpLeg", "Hips", (0.10, 0.0, 0.95)),
    ("LeftLeg", "LeftUpLeg", (0.10, -0.02, 0.52)),
    ("LeftFoot", "LeftLeg", (0.10, 0.02, 0.10)),
    ("LeftToeBase", "LeftFoot", (0.10, -0.10, 0.02)),
    ("LeftToe_End", "LeftToeBase", (0.10, -0.18, 0.02)),
    ("RightUpLeg", "Hips", (-0.10, 0.0, 0.95)),
    ("RightLeg", "RightUpLeg", (-0.10, -0.02, 0.52)),
    ("RightFoot", "RightLeg", (-0.10, 0.02, 0.10)),
    ("RightToeBase", "RightFoot", (-0.10, -0.10, 0.02)),
    ("RightToe_End", "RightToeBase", (-0.10, -0.18, 0.02)),
]
PREFIX = "mixamorig:"

# Per finger of the left hand: the base joint's offset from the hand joint and the direction
# the finger points, in the T-pose (palm down, facing -Y, so the thumb points forward).
FINGERS = [
    ("Thumb", (0.025, -0.030, -0.010), (0.6, -0.8, 0.0)),
    ("Index", (0.085, -0.025, 0.0), (1.0, 0.0, 0.0)),
    ("Middle", (0.090, -0.005, 0.0), (1.0, 0.0, 0.0)),
    ("Ring", (0.085, 0.015, 0.0), (1.0, 0.0, 0.0)),
    ("Pinky", (0.075, 0.032, -0.002), (1.0, 0.15, 0.0)),
]
# Lengths of finger segments 1 to 3 (segment 4 is the tip joint).
FINGER_SEGMENTS = (0.035, 0.025, 0.02)


def with_fingers(joints):
    """The joints with the five fingers of four joints on each hand, right mirrored from left."""
    heads = {n: h for n, _, h in joints}
    out = list(joints)
    for side, mirror in (("Left", 1.0), ("Right", -1.0)):
        hand = side + "Hand"
        hx, hy, hz = heads[hand]
        for finger, (ox, oy, oz), (dx, dy, dz) in FINGERS:
            x, y, z = hx + mirror * ox, hy + oy, hz + oz
            parent = hand
            for segment in range(1, 5):
                name = hand + finger + str(segment)
                out.append((name, parent, (x, y, z)))
                if segment <= len(FINGER_SEGMENTS):
                    step = FINGER_SEGMENTS[segment - 1]
                    x, y, z = x + mirror * dx * step, y + dy * step, z + dz * step
                parent = name
    return out


def with_proportions(joints, legs=1.0, arms=1.0, torso=1.0):
    """The joints with each bone's offset from its parent scaled by its group's factor."""
    heads = {n: h for n, _, h in joints}
    out = {}
    result = []
    for n, p, h in joints:
        if p is None:
            head = Vector(h)
            if legs != 1.0:
                head = Vector((h[0], h[1], h[2] * legs))  # the hips stand on longer legs
        else:
            offset = Vector(h) - Vector(heads[p])
            if "Leg" in n or "Foot" in n or "Toe" in n:
                offset *= legs
            elif "Arm" in n or "Hand" in n:
                offset *= arms
            elif "Shoulder" not in n:
                offset *= torso
            head = out[p] + offset
        out[n] = head
        result.append((n, p, tuple(head)))
    return result


def clear_scene():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def matrix_list(m):
    return [[m[r][c] for c in range(4)] for r in range(4)]


def make_armature(name="Armature", location=(0.0, 0.0, 0.0), joints=JOINTS):
    data = bpy.data.armatures.new(name)
    arm = bpy.data.objects.new(name, data)
    bpy.context.scene.collection.objects.link(arm)
    arm.location = location
    bpy.context.view_layer.objects.active = arm
    bpy.ops.object.mode_set(mode="EDIT")
    heads = {n: Vector(h) for n, _, h in joints}
    children = {}
    for n, p, _ in joints:
        children.setdefault(p, []).append(n)
    bones = {}
    for n, p, _ in joints:
        b = data.edit_bones.new(PREFIX + n)
        b.head = heads[n]
        kids = children.get(n, [])
        if kids and n.endswith("Hand") and len(kids) > 1:
            # A hand points along its arm, to between its fingers.
            b.tail = heads[n] + (heads[n] - heads[p]).normalized() * 0.08
        elif kids:
            b.tail = heads[kids[0]] if len(kids) == 1 else heads[n] + Vector((0.0, 0.0, 0.1))
        else:
            parent_head = heads[p]
            direction = (heads[n] - parent_head).normalized()
            b.tail = heads[n] + direction * (0.015 if "Hand" in n else 0.08)
        # A roll on some bones so that joint orientations are not all alike.
        b.roll = {"LeftForeArm": 0.3, "RightForeArm": -0.3, "Head": 0.1}.get(n, 0.0)
        if p is not None:
            b.parent = bones[p]
        bones[n] = b
    bpy.ops.object.mode_set(mode="OBJECT")
    return arm


def box(center_a, center_b, half=0.04):
    """Eight corners of a box around the segment a-b (axis-aligned, good enough for tests)."""
    a, b = Vector(center_a), Vector(center_b)
    verts = []
    for end in (a, b):
        for dx, dy in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            verts.append(end + Vector((dx * half, dy * half, 0.0)))
    faces = [(0, 1, 2, 3), (7, 6, 5, 4), (0, 4, 5, 1), (1, 5, 6, 2), (2, 6, 7, 3), (3, 7, 4, 0)]
    return verts, faces


# Half the width and half the depth of each bone's block in the built-in characters, metres.
# The width runs across the body for the torso and the legs, and across the limb for the arms;
# a hand is a flat block, wider than it is thick.
LIMB_HALVES = [
    ("HeadTop_End", (0.03, 0.03)), ("Head", (0.085, 0.095)), ("Neck", (0.05, 0.05)),
    ("Hips", (0.13, 0.09)), ("Spine", (0.13, 0.09)), ("Shoulder", (0.05, 0.05)),
    ("ForeArm", (0.04, 0.04)), ("Arm", (0.05, 0.05)), ("Hand", (0.045, 0.015)),
    ("UpLeg", (0.075, 0.075)), ("Leg", (0.055, 0.055)), ("Foot", (0.045, 0.035)),
    ("Toe_End", (0.02, 0.02)), ("ToeBase", (0.045, 0.02)),
]


def limb_halves(name):
    if any(f in name for f, _, _ in FINGERS):
        return 0.009, 0.009
    for key, halves in LIMB_HALVES:
        if key in name:
            return halves
    raise ValueError("no block size for bone " + name)


def limb_box(center_a, center_b, halves, back=0.0):
    """Eight corners of a block around the segment a-b (begun `back` before a), square to it,
    faces wound outward.

    Its width runs along d x up (up is Z, or forward -Y for an upright bone) and its depth
    along the third axis, so that a limb has thickness whichever way it points."""
    a, b = Vector(center_a), Vector(center_b)
    d = (b - a).normalized()
    a = a - d * back
    up = Vector((0.0, 0.0, 1.0)) if abs(d.z) < 0.9 else Vector((0.0, -1.0, 0.0))
    u = d.cross(up).normalized()
    v = u.cross(d)
    verts = []
    for end in (a, b):
        for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            verts.append(end + u * (du * halves[0]) + v * (dv * halves[1]))
    faces = [(0, 1, 2, 3), (7, 6, 5, 4), (0, 4, 5, 1), (1, 5, 6, 2), (2, 6, 7, 3), (3, 7, 4, 0)]
    return verts, faces


def make_body_mesh(arm, name, joint_names, extra_influences=False, joints=JOINTS, limbs=False):
    """A box per bone; bottom corners shared between the bone and its parent, top ones whole.

    The test fixtures keep the axis-aligned boxes their reports were made with; the built-in
    characters (limbs=True) get blocks square to each bone, sized by LIMB_HALVES."""
    heads = {n: h for n, _, h in joints}
    parents = {n: p for n, p, _ in joints}
    verts, faces, groups = [], [], []
    for n in joint_names:
        tail = arm.data.bones[PREFIX + n].tail_local
        finger = any(f in n for f, _, _ in FINGERS)
        if limbs:
            # The pelvis reaches down over the tops of the thighs.
            v, f = limb_box(heads[n], tuple(tail), limb_halves(n), back=0.1 if n == "Hips" else 0.0)
        else:
            v, f = box(heads[n], tuple(tail), half=0.008 if finger else 0.04)
        base = len(verts)
        verts += v
        faces += [tuple(base + i for i in face) for face in f]
        for i in range(8):
            w = {PREFIX + n: 1.0}
            if i < 4 and parents[n] is not None:
                w = {PREFIX + n: 0.6, PREFIX + parents[n]: 0.4}
            groups.append(w)
    if extra_influences:
        # One vertex with six influences (the four largest should be kept) and one with a weight
        # below the cut-off of 1e-5.
        base = len(verts)
        verts += [Vector((0.0, -0.05, 1.3)), Vector((0.02, -0.05, 1.3)), Vector((0.0, -0.07, 1.3))]
        faces.append((base, base + 1, base + 2))
        names = ["Spine", "Spine1", "Spine2", "Neck", "LeftShoulder", "RightShoulder"]
        groups.append({PREFIX + k: w for k, w in zip(names, (0.1, 0.2, 0.3, 0.15, 0.15, 0.1))})
        groups.append({PREFIX + "Spine1": 1.0, PREFIX + "Spine2": 0.000009})
        groups.append({PREFIX + "Spine1": 1.0})
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata([tuple(v) for v in verts], [], faces)
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    obj.parent = arm
    mod = obj.modifiers.new("Armature", "ARMATURE")
    mod.object = arm
    for vi, w in enumerate(groups):
        for g, weight in w.items():
            vg = obj.vertex_groups.get(g) or obj.vertex_groups.new(name=g)
            vg.add([vi], weight, "REPLACE")
    return obj


def animate(arm, frames, phase=0.0):
    """Keys every frame on a few bones and on the hips' location."""
    bpy.context.view_layer.objects.active = arm
    action = bpy.data.actions.new("Clip")
    arm.animation_data_create()
    arm.animation_data.action = action
    scene = bpy.context.scene
    scene.frame_start, scene.frame_end = frames
    for f in range(frames[0], frames[1] + 1):
        t = (f - frames[0]) / max(1, frames[1] - frames[0])
        for name, axis, amp in (("Hips", 2, 0.4), ("Spine1", 0, 0.3), ("LeftArm", 1, 0.8),
                                ("LeftForeArm", 2, 1.1), ("RightUpLeg", 0, -0.6), ("Head", 1, 0.5)):
            pb = arm.pose.bones[PREFIX + name]
            pb.rotation_mode = "XYZ"
            e = [0.0, 0.0, 0.0]
            e[axis] = amp * math.sin(2 * math.pi * t + phase)
            pb.rotation_euler = e
            pb.keyframe_insert("rotation_euler", frame=f)
        hips = arm.pose.bones[PREFIX + "Hips"]
        hips.location = (0.1 * t, 0.05 * math.sin(2 * math.pi * t), 0.0)
        hips.keyframe_insert("location", frame=f)


def export(path, objects, axis_up="Y", axis_forward="-Z", scale_options="FBX_SCALE_NONE",
           bake_anim=False):
    bpy.ops.object.select_all(action="DESELECT")
    for o in objects:
        o.select_set(True)
    bpy.ops.export_scene.fbx(
        filepath=path,
        use_selection=True,
        axis_up=axis_up,
        axis_forward=axis_forward,
        apply_unit_scale=True,
        apply_scale_options=scale_options,
        global_scale=1.0,
        add_leaf_bones=False,
        primary_bone_axis="Y",
        secondary_bone_axis="X",
        armature_nodetype="NULL",
        use_armature_deform_only=False,
        bake_anim=bake_anim,
        bake_anim_use_all_bones=False,
        bake_anim_use_nla_strips=False,
        bake_anim_use_all_actions=False,
        bake_anim_force_startend_keying=True,
        bake_anim_step=1.0,
        bake_anim_simplify_factor=0.0,
        use_mesh_modifiers=False,
        mesh_smooth_type="OFF",
        object_types={"ARMATURE", "MESH", "EMPTY"},
    )


def world_report(objects, frames=None):
    """World matrices (metres, Z up) of objects and bones, rest and optionally posed per frame."""
    report = {"nodes": {}, "meshes": {}}
    for o in objects:
        report["nodes"][o.name] = {
            "parent": o.parent.name if o.parent else None,
            "world": matrix_list(o.matrix_world),
        }
        if o.type == "ARMATURE":
            for b in o.data.bones:
                report["nodes"][b.name] = {
                    "parent": b.parent.name if b.parent else o.name,
                    "world": matrix_list(o.matrix_world @ b.matrix_local),
                }
        if o.type == "MESH":
            names = [g.name for g in o.vertex_groups]
            report["meshes"][o.name] = {
                "vertices": [list(v.co) for v in o.data.vertices],
                "weights": [{names[g.group]: g.weight for g in v.groups} for v in o.data.vertices],
                "polygons": [list(p.vertices) for p in o.data.polygons],
            }
    if frames is not None:
        scene = bpy.context.scene
        report["fps"] = scene.render.fps / scene.render.fps_base
        report["frame_start"], report["frame_end"] = frames
        posed = {}
        for f in range(frames[0], frames[1] + 1, 2):  # every other frame
            scene.frame_set(f)
            pose = {}
            for o in objects:
                if o.type == "ARMATURE":
                    for pb in o.pose.bones:
                        pose[pb.name] = matrix_list(o.matrix_world @ pb.matrix)
            posed[str(f)] = pose
        report["posed"] = posed
    return report


def rounded(x):
    if isinstance(x, float):
        return round(x, 7)
    if isinstance(x, dict):
        return {k: rounded(v) for k, v in x.items()}
    if isinstance(x, (list, tuple)):
        return [rounded(v) for v in x]
    return x


def write_json(path, data):
    with open(path, "w") as f:
        json.dump(rounded(data), f, sort_keys=True, separators=(",", ":"))
        f.write("\n")


def humanoid(name, axis_up, axis_forward, scale_options, two_meshes=False):
    clear_scene()
    arm = make_armature()
    all_joints = [n for n, _, _ in JOINTS]
    objects = [arm]
    if two_meshes:
        upper = [n for n in all_joints if "Leg" not in n and "Foot" not in n and "Toe" not in n]
        lower = [n for n in all_joints if n not in upper]
        objects.append(make_body_mesh(arm, "Upper", upper))
        objects.append(make_body_mesh(arm, "Lower", lower))
    else:
        objects.append(make_body_mesh(arm, "Body", all_joints, extra_influences=True))
    path = os.path.join(OUT, name + ".fbx")
    export(path, objects, axis_up=axis_up, axis_forward=axis_forward, scale_options=scale_options)
    write_json(os.path.join(OUT, name + ".json"), world_report(objects))


def clip(name, fps, fps_base=1.0, frames=(1, 13)):
    clear_scene()
    scene = bpy.context.scene
    scene.render.fps = fps
    scene.render.fps_base = fps_base
    arm = make_armature(location=(0.2, -0.1, 0.0))
    animate(arm, frames)
    path = os.path.join(OUT, name + ".fbx")
    export(path, [arm], bake_anim=True)
    write_json(os.path.join(OUT, name + ".json"), world_report([arm], frames))


def mocap_clip(frames=(1, 24)):
    """The first frames of real motion capture (CMU 01_01), read by Blender's BVH importer.

    Blender 3.4's importer opens files in mode 'rU', which Python 3.11 refuses; its module-level
    open is replaced by one that drops the 'U'. BVH units are about 0.0564 m.
    """
    import builtins
    from io_anim_bvh import import_bvh
    import_bvh.open = lambda f, mode="r", *a, **k: builtins.open(f, mode.replace("U", ""), *a, **k)
    clear_scene()
    bpy.ops.import_anim.bvh(filepath=CMU_BVH, global_scale=0.0564, frame_start=1,
                            use_fps_scale=False, update_scene_fps=True, update_scene_duration=False,
                            rotate_mode="NATIVE", axis_forward="-Z", axis_up="Y")
    arm = bpy.context.view_layer.objects.active
    scene = bpy.context.scene
    scene.frame_start, scene.frame_end = frames
    path = os.path.join(OUT, "mocap_cmu_120fps.fbx")
    export(path, [arm], bake_anim=True)
    write_json(os.path.join(OUT, "mocap_cmu_120fps.json"), world_report([arm], frames))


def prop():
    clear_scene()
    mesh = bpy.data.meshes.new("Crate")
    verts, faces = box((0, 0, 0), (0, 0, 0.5), half=0.25)
    mesh.from_pydata([tuple(v) for v in verts], [], faces)
    mesh.update()
    obj = bpy.data.objects.new("Crate", mesh)
    bpy.context.scene.collection.objects.link(obj)
    obj.location = (1.0, 2.0, 0.0)
    obj.rotation_euler = (0.0, 0.0, math.radians(30))
    obj.scale = (2.0, 1.0, 1.0)
    path = os.path.join(OUT, "prop_crate.fbx")
    export(path, [obj])
    write_json(os.path.join(OUT, "prop_crate.json"), world_report([obj]))


def blender_reading(fbx_name):
    """What Blender's own importer makes of a file written by other tools."""
    clear_scene()
    bpy.ops.import_scene.fbx(filepath=os.path.join(ASSIMP_FBX, fbx_name),
                             automatic_bone_orientation=False, ignore_leaf_bones=False,
                             use_prepost_rot=True)
    objects = list(bpy.context.scene.objects)
    report = world_report(objects)
    report["meshes"] = {}  # the files' own meshes are checked against the files themselves
    write_json(os.path.join(OUT, "blender_reads_" + os.path.splitext(fbx_name)[0] + ".json"),
               report)


def builtin_rig(path, joints):
    """A skinned character rig: the armature and one body mesh, no animation."""
    clear_scene()
    arm = make_armature(joints=joints)
    body = make_body_mesh(arm, "Body", [n for n, _, _ in joints], joints=joints, limbs=True)
    export(path, [arm, body], axis_up="Z", axis_forward="Y", scale_options="FBX_SCALE_ALL")


def builtin_rigs(folder):
    os.makedirs(folder, exist_ok=True)
    quor = with_fingers(JOINTS)
    builtin_rig(os.path.join(folder, "Quor.fbx"), quor)
    quorl = with_fingers(with_proportions(JOINTS, legs=1.12, arms=1.06, torso=0.92))
    builtin_rig(os.path.join(folder, "Quorl.fbx"), quorl)


def main():
    if TEMPLATE is not None:
        builtin_rigs(TEMPLATE)
        return
    os.makedirs(OUT, exist_ok=True)
    humanoid("humanoid_yup_cm", "Y", "-Z", "FBX_SCALE_NONE")
    humanoid("humanoid_zup_m", "Z", "Y", "FBX_SCALE_ALL")
    humanoid("humanoid_two_meshes", "Y", "-Z", "FBX_SCALE_NONE", two_meshes=True)
    clip("clip_30fps", 30)
    clip("clip_24fps", 24)
    clip("clip_custom_15fps", 15)
    prop()
    if os.path.exists(CMU_BVH):
        mocap_clip()
    for name in ("huesitos.fbx", "animation_with_skeleton.fbx"):
        if os.path.exists(os.path.join(ASSIMP_FBX, name)):
            blender_reading(name)


main()
