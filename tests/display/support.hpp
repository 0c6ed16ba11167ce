// Running display code inside an emulated PC and reading back what it did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "display/display.hpp"
#include "platform/emu/machine.hpp"
#include "platform/pc.hpp"
#include "tests/support/support.hpp"

namespace display_test {

// Runs `body` as the program of `m`, so that pc:: reaches the machine.
void run_in(emu::Machine& m, const std::function<void()>& body);

// A machine of `adapter` with a tiny image loaded.
using test_support::config_for;
void load_blank(emu::Machine& m);

// A machine whose driver has been selected and whose screen has been set
// up, with the recorder emptied.
struct Screen {
    explicit Screen(emu::Adapter adapter);
    explicit Screen(const emu::MachineConfig& config);
    emu::Machine m;
    DisplayDriver driver{};
    void plot(int16_t x, int16_t y, const CellColumn& column, uint8_t background,
              uint8_t foreground);
    // Display memory bytes [segment:0, segment:size), read with the
    // recorder off.
    std::vector<uint8_t> snapshot(uint16_t segment, uint32_t size);
};

CellColumn column_of(std::initializer_list<uint8_t> rows);   // rest 00h
CellColumn filled(uint8_t byte);
// A column whose rows all differ: 81h, 42h, ..., with no two equal.
CellColumn mixed_column();

uint32_t linear(const emu::Access& a);   // segment x 16 + offset
std::string describe(const emu::Access& a);
std::vector<emu::Access> only(const std::vector<emu::Access>& all, emu::Access::Kind kind);

// Expected picture: `background` where the column bit is 0 and `foreground`
// where it is 1, at byte column x div 8 and scan lines y..y+15 (rows outside
// the frame are left out, and so is a cell with x < 0 or x div 8 > 79);
// other pixels keep `base`.
void paint(emu::Frame& base, int16_t x, int16_t y, const CellColumn& column,
           uint8_t background, uint8_t foreground);

}  // namespace display_test
