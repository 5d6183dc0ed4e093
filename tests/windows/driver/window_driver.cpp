// Drives the program's windows from another process, as an operator would,
// for the end-to-end tests under Wine: each argument is one step, done in
// order; what the windows show is printed, one "what: text" line a reading.
//
//   window=TITLE      wait (90 s) for a shown window whose title starts so
//   menu              choose the first item of the window's menu bar
//   combo             print the entries of the window's shown combo box
//   choose=TEXT       choose the combo box entry that starts with TEXT
//   click=TEXT        press the shown button of that caption ('&' left out)
//   dblclick=TEXT     double-click the shown label of that caption
//   label=TEXT        wait (90 s) until a shown label holds TEXT
//   panel=N:TEXT      wait (90 s) until status panel N holds TEXT
//   panels            print the texts of the status bar's panels
//   close             ask the window to close
//   wait-gone         wait (30 s) until the window is gone or hidden
//   shot=FILE         make FILE, then wait (60 s) for FILE.done: whoever
//                     takes pictures of the screen takes one meanwhile
//
// Exit code 0 when every step was done, 1 at the first that failed.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::wstring TextOf(HWND h) {
  wchar_t text[512] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &got);
  return text;
}

std::wstring WithoutAccelerator(const std::wstring& caption) {
  std::wstring out;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == L'&' && i + 1 < caption.size()) ++i;
    out.push_back(caption[i]);
  }
  return out;
}

bool ClassIs(HWND h, const wchar_t* name) {
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  return lstrcmpiW(cls, name) == 0;
}

// The shown descendants of a window.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM list) {
        if (IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND FirstOfClass(HWND window, const wchar_t* cls) {
  for (HWND h : Children(window))
    if (ClassIs(h, cls)) return h;
  return nullptr;
}

struct Search {
  std::wstring prefix;
  HWND found = nullptr;
};

HWND FindShownWindow(const std::wstring& prefix) {
  Search search{prefix};
  EnumWindows(
      [](HWND h, LPARAM p) {
        auto* s = reinterpret_cast<Search*>(p);
        if (!IsWindowVisible(h)) return TRUE;
        if (TextOf(h).rfind(s->prefix, 0) != 0) return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A status panel's text, read through memory of the window's own process:
// the status bar's messages carry pointers that another process cannot give.
std::wstring PanelText(HWND bar, int panel) {
  DWORD pid = 0;
  GetWindowThreadProcessId(bar, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return L"?";
  std::wstring text;
  const DWORD_PTR length = LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, static_cast<WPARAM>(panel), 0));
  const SIZE_T bytes = (length + 1) * sizeof(wchar_t);
  if (void* remote = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE)) {
    SendMessageW(bar, SB_GETTEXTW, static_cast<WPARAM>(panel), reinterpret_cast<LPARAM>(remote));
    std::wstring buffer(length + 1, L'\0');
    SIZE_T read = 0;
    if (ReadProcessMemory(process, remote, buffer.data(), bytes, &read)) text = buffer.c_str();
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  }
  CloseHandle(process);
  return text;
}

bool Fail(const std::string& step, const std::string& why) {
  std::printf("failed: %s: %s\n", step.c_str(), why.c_str());
  std::fflush(stdout);
  return false;
}

bool Step(const std::string& step, HWND& window) {
  const size_t eq = step.find('=');
  const std::string verb = step.substr(0, eq);
  const std::wstring arg = eq == std::string::npos ? L"" : Wide(step.substr(eq + 1));
  if (verb == "window") {
    for (int i = 0; i < 900 && !(window = FindShownWindow(arg)); ++i) Sleep(100);
    if (!window) return Fail(step, "no such window");
    std::printf("window: %s\n", Utf8(TextOf(window)).c_str());
    return true;
  }
  if (verb == "shot") {
    CloseHandle(CreateFileW(arg.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    const std::wstring done = arg + L".done";
    for (int i = 0; i < 600; ++i, Sleep(100))
      if (GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    return Fail(step, "no picture taken");
  }
  if (!window) return Fail(step, "no window chosen");
  if (verb == "menu") {
    // Another process cannot read a window's menu under Wine: the menu bar
    // is entered from the keyboard, and Enter takes its first item (each of
    // our windows has one).
    PostMessageW(window, WM_SYSCOMMAND, SC_KEYMENU, 0);
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(window, WM_KEYUP, VK_RETURN, 0xC01C0001);
    return true;
  }
  if (verb == "combo" || verb == "choose") {
    HWND combo = FirstOfClass(window, L"ComboBox");
    if (!combo) return Fail(step, "no combo box");
    const int count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      wchar_t text[256] = {};
      SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      if (verb == "combo") {
        std::printf("entry: %s\n", Utf8(text).c_str());
      } else if (std::wstring(text).rfind(arg, 0) == 0) {
        SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
        SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
        return true;
      }
    }
    return verb == "combo" || Fail(step, "no such entry");
  }
  if (verb == "click") {
    for (HWND h : Children(window))
      if (ClassIs(h, L"Button") && WithoutAccelerator(TextOf(h)) == arg) {
        if (!IsWindowEnabled(h)) return Fail(step, "disabled");
        // What a press of the button tells its window.
        PostMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), BN_CLICKED), reinterpret_cast<LPARAM>(h));
        return true;
      }
    return Fail(step, "no such button");
  }
  if (verb == "dblclick") {
    for (HWND h : Children(window))
      if (ClassIs(h, L"Static") && TextOf(h) == arg) {
        PostMessageW(GetParent(h), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), STN_DBLCLK), reinterpret_cast<LPARAM>(h));
        return true;
      }
    return Fail(step, "no such label");
  }
  if (verb == "label") {
    for (int i = 0; i < 900; ++i, Sleep(100))
      for (HWND h : Children(window))
        if (ClassIs(h, L"Static") && TextOf(h).find(arg) != std::wstring::npos) {
          std::printf("label: %s\n", Utf8(TextOf(h)).c_str());
          return true;
        }
    return Fail(step, "no label holds it");
  }
  if (verb == "panel" || verb == "panels") {
    HWND bar = FirstOfClass(window, STATUSCLASSNAMEW);
    if (!bar) return Fail(step, "no status bar");
    const int parts = static_cast<int>(SendMessageW(bar, SB_GETPARTS, 0, 0));
    if (verb == "panels") {
      for (int i = 0; i < parts; ++i) std::printf("panel %d: %s\n", i, Utf8(PanelText(bar, i)).c_str());
      return true;
    }
    const size_t colon = arg.find(L':');
    const int panel = _wtoi(arg.substr(0, colon).c_str());
    const std::wstring wanted = colon == std::wstring::npos ? L"" : arg.substr(colon + 1);
    std::wstring seen;
    for (int i = 0; i < 900; ++i, Sleep(100))
      if ((seen = PanelText(bar, panel)).find(wanted) != std::wstring::npos) {
        std::printf("panel %d: %s\n", panel, Utf8(seen).c_str());
        return true;
      }
    return Fail(step, "panel holds \"" + Utf8(seen) + "\"");
  }
  if (verb == "close") {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  }
  if (verb == "wait-gone") {
    for (int i = 0; i < 300; ++i, Sleep(100))
      if (!IsWindow(window) || !IsWindowVisible(window)) return true;
    return Fail(step, "still there");
  }
  return Fail(step, "unknown step");
}

}  // namespace

int main(int argc, char** argv) {
  HWND window = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::printf("step: %s\n", argv[i]);
    std::fflush(stdout);
    if (!Step(argv[i], window)) return 1;
    std::fflush(stdout);
  }
  return 0;
}
