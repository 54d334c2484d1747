#include "skeleton/BonePairTable.h"

namespace quorvel {
namespace {

constexpr std::array<BonePair, kBonePairCount> kBonePairs = {{
    {19, 11}, {19, 12}, {19, 18},                      // hip centre to hips and neck
    {18, 5},  {18, 6},  {18, 17}, {18, 0},             // neck to shoulders, head and nose
    {0, 1},   {0, 2},   {1, 3},   {2, 4},              // face
    {5, 7},   {7, 9},   {6, 8},   {8, 10},             // arms
    {11, 13}, {13, 15}, {15, 24}, {15, 20}, {15, 22},  // left leg and foot
    {12, 14}, {14, 16}, {16, 25}, {16, 21}, {16, 23},  // right leg and foot
}};

}  // namespace

const std::array<BonePair, kBonePairCount>& BonePairTable() { return kBonePairs; }

}  // namespace quorvel
