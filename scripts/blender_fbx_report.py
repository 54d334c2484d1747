# Imports one FBX file into an empty Blender scene with Blender's own FBX importer and writes
# what Blender made of it as JSON: per armature its bones (parent, head in world space), the
# frame range of its action and the posed bone heads at the frames asked for; per mesh its
# vertex count, vertex groups and per-vertex group weights. The interoperability tests of our
# FBX writer compare this with what they wrote.
#
# Run (Blender 3.4 from Debian, no display needed):
#   blender -b --factory-startup --python scripts/blender_fbx_report.py -- in.fbx out.json [frame ...]
import json
import sys

import bpy


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    fbx_path, out_path = args[0], args[1]
    frames = [int(f) for f in args[2:]]

    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.import_scene.fbx(filepath=fbx_path)
    scene = bpy.context.scene

    report = {"fps": scene.render.fps / scene.render.fps_base, "armatures": {}, "meshes": {}}
    for obj in scene.objects:
        if obj.type == "ARMATURE":
            bones = {}
            for bone in obj.data.bones:
                bones[bone.name] = {
                    "parent": bone.parent.name if bone.parent else None,
                    "head": list(obj.matrix_world @ bone.head_local),
                }
            action = obj.animation_data.action if obj.animation_data else None
            posed = {}
            for frame in frames:
                scene.frame_set(frame)
                posed[str(frame)] = {
                    pb.name: list(obj.matrix_world @ pb.head) for pb in obj.pose.bones
                }
            report["armatures"][obj.name] = {
                "bones": bones,
                "action_frame_range": list(action.frame_range) if action else None,
                "posed_heads": posed,
            }
        elif obj.type == "MESH":
            names = {g.index: g.name for g in obj.vertex_groups}
            report["meshes"][obj.name] = {
                "parent": obj.parent.name if obj.parent else None,
                "vertex_count": len(obj.data.vertices),
                "vertex_groups": [g.name for g in obj.vertex_groups],
                "weights": [{names[g.group]: g.weight for g in v.groups} for v in obj.data.vertices],
            }

    with open(out_path, "w") as out:
        json.dump(report, out)


main()
