// icon_probe.exe IMAGE: draws the icon group 100 of IMAGE as Windows shows
// it, at 32x32 and at 16x16, onto a ground of the colour 010203 (in none
// of the icon's palettes), and prints each size's pixels: a line with the
// size, then one line per row of RRGGBB values, top row first. Exit code 0,
// or 2 when the image or an icon cannot be loaded or drawn.
#include <windows.h>

#include <cstdio>

namespace {

constexpr DWORD kGround = 0x010203;

bool Draw(HMODULE image, int size) {
  HICON icon = static_cast<HICON>(
      LoadImageA(image, MAKEINTRESOURCEA(100), IMAGE_ICON, size, size, 0));
  if (!icon) return false;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool drawn = false;
  if (dc && canvas) {
    HGDIOBJ old = SelectObject(dc, canvas);
    DWORD* pixels = static_cast<DWORD*>(bits);
    for (int i = 0; i < size * size; ++i) pixels[i] = kGround;
    drawn = DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    GdiFlush();
    if (drawn) {
      std::printf("%d\n", size);
      for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
          std::printf("%s%06lx", x ? " " : "", pixels[y * size + x] & 0xFFFFFFul);
        }
        std::printf("\n");
      }
    }
    SelectObject(dc, old);
  }
  if (canvas) DeleteObject(canvas);
  if (dc) DeleteDC(dc);
  DestroyIcon(icon);
  return drawn;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HMODULE image = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!image) return 2;
  bool good = Draw(image, 32) && Draw(image, 16);
  FreeLibrary(image);
  return good ? 0 : 2;
}
