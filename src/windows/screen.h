// Screen access: positioned writes with a range check (plotxy, printxy), cell
// reads, whole-page saves into virtual memory (GETP, PUTP), the video state
// read from the BIOS data area, the start-up video checks and resolutions,
// frame styles, the box state of the last frame and two colour effects.
//
//   windows::initvideo();                     // once, after the settings
//   windows::printxy(2, 3, 0x9F, "%u files", n);
//   auto c = windows::readcell(2, 3);         // c.ch, c.attr
//   windows::GETP(handle); ... windows::PUTP(handle);
#pragma once

#include <cstdint>

#include "windows/window_record.h"

namespace windows {

struct VideoInfo {
  uint8_t mode = 3;
  uint16_t cols = 80;
  uint16_t pagesize = 4000;
  uint8_t page = 0;
  uint16_t crtc = 0x3D4;
  uint16_t vsegment = 0xB800;
  uint16_t voffset = 0;
  uint8_t rows = 24;  // BIOS value: rows on screen - 1
  uint8_t charheight = 16;
  uint8_t egainfo[3] = {};  // 0040:0087, 0088, 0089
  uint8_t modecontrol = 0;  // 0040:0065 (bit 5 blink)
  uint16_t scanlines = 400;
};

// The last frame drawn by TextBoxP.
struct BoxState {
  uint16_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  uint16_t width = 0, height = 0;
  uint16_t centrex = 0, centrey = 0;
  uint8_t Attribute = 0;
  uint16_t Boxnumber = 0;
};

struct ScreenState {
  VideoInfo videoinfo;
  uint8_t adapterclass = 4;  // 0 MDA, 1 HGA, 2 CGA, 3 EGA, 4 VGA, 5 VGA + VESA
  uint16_t vesamode = 0;
  uint16_t vesamodes[250] = {};
  uint16_t mousemodes[25] = {};
  uint16_t screencentrex = 39;  // cols / 2 - 1
  uint16_t screencentrey = 12;  // rows / 2
  BoxState boxstate;
  uint8_t framestyle = 1;
  uint8_t framechars[8] = {0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9};
  VmHandle USERH = 0;
  uint8_t userattr = 0x07;  // attribute of cell (0, 0) when the program started
  int cursorcol = 0, cursorrow = 0;
  // Write target of the cell writers: the video page, or a window's flash page.
  uint16_t targetseg = 0xB800;
  uint16_t targetoff = 0;
  int writer = 0;                 // 0 direct, 1 TTY (+SV1), 2 BIOS (+SV2)
  bool windows3enhanced = false;  // set by the machine probes before initvideo
};
extern ScreenState screen;

struct Cell {
  uint8_t ch = 0;
  uint8_t attr = 0;
};

// Frame characters of each style: top-left, top, top-right, left, right,
// bottom-left, bottom, bottom-right.
extern const uint8_t kFrameStyles[5][8];

int initvideo();
void selectwriters();
int testsystem();
void readvideostate();
void setscreencentre();
void setframestyle(int style);

void plotxy(int x, int y, uint8_t attr, const char* text);
void printxy(int x, int y, uint8_t attr, const char* format, ...);
Cell readcell(int x, int y);
void GETP(VmHandle handle);
void PUTP(VmHandle handle);
void clearscreen(uint8_t attr);
void setcursor(int col, int row, int page = 0);
void getcursor(int& col, int& row);
void cursorvisible(bool visible);
void waitretrace();
void rainbow(int first, int last, int row, int passes, int delay_ms);
void recolourrow(int first, int last, int row, uint8_t colour);

// Off-screen drawing of a window body through a flash page (a far-heap block).
void flash_begin(BlockHandle flash);
void flash_end(BlockHandle flash);

// Frame drawing (the box state is updated).
void TextBoxP(int left, int top, int right, int bottom, uint8_t attr);
void drawshadow(int left, int top, int right, int bottom);

// Back to the start state (tests).
void reset_screen();

}  // namespace windows
