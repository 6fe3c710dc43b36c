// The main screen and its loop: the drive box with the letters of the mapped
// drives, the five buttons (Analyze, Exit, Disk Information, Partition Chain,
// Directory Report) with their help lines, and the loop that selects drives,
// hands function keys on and runs the chosen function modally.
//
//   frame::makescreen1();   // draw (also the redraw after every function)
//   frame::scanpage1();     // the loop; never returns
#pragma once

#include <cstdint>

#include "frame/function_keys.h"  // ScanForFunctions, the loop's function keys
#include "frame/side_screens.h"   // showaddsel

namespace frame {

// The main window's frame as drawn, for the loop's hit tests.
struct MainFrame {
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
  uint16_t biosdrive = 0xFFFF;  // dostobios(selecteddrive) after every change
};
extern MainFrame mainframe;

void makescreen1();
[[noreturn]] void scanpage1();
void showdrives(int left, int top);

// One pass of the loop after its checks: reads one key or mouse event and
// acts on it. Returns false when there was nothing to do.
bool scanpage1_once();

void reset_main_menu();

}  // namespace frame
