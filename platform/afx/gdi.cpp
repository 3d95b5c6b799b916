// The class library's drawing objects: DCs, their paint and window forms,
// and the GDI objects, with the temporary objects FromHandle gives.
#include <unordered_map>

#include "platform/afx/afxwin.h"

namespace {

// Temporary objects stand for handles they do not own.
struct LetGoDc {
  void operator()(CDC* dc) const {
    dc->Detach();
    delete dc;
  }
};
struct LetGoObject {
  void operator()(CGdiObject* o) const {
    o->Detach();
    delete o;
  }
};
thread_local std::unordered_map<std::uint32_t, std::unique_ptr<CDC, LetGoDc>> t_dcs;
// One map per kind, so that each temporary is of the class it is used as.
template <class T>
T* Temporary(HGDIOBJ object) {
  if (!object) return nullptr;
  thread_local std::unordered_map<std::uint32_t, std::unique_ptr<T, LetGoObject>> objects;
  auto& slot = objects[object.value];
  if (!slot) {
    slot.reset(new T);
    slot->m_hObject = object;
  }
  return slot.get();
}

}  // namespace

CDC::~CDC() {
  if (m_hDC) ::DeleteDC(Detach());
}

CDC* CDC::FromHandle(HDC dc) {
  if (!dc) return nullptr;
  auto& slot = t_dcs[dc.value];
  if (!slot) {
    slot.reset(new CDC);
    slot->m_hDC = dc;
  }
  return slot.get();
}

CGdiObject::~CGdiObject() {
  if (m_hObject) ::DeleteObject(Detach());
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ object) { return Temporary<CGdiObject>(object); }
CBrush* CBrush::FromHandle(HBRUSH brush) { return Temporary<CBrush>(HGDIOBJ(brush)); }
CPen* CPen::FromHandle(HPEN pen) { return Temporary<CPen>(HGDIOBJ(pen)); }
CFont* CFont::FromHandle(HFONT font) { return Temporary<CFont>(HGDIOBJ(font)); }
CBitmap* CBitmap::FromHandle(HBITMAP bitmap) { return Temporary<CBitmap>(HGDIOBJ(bitmap)); }

BOOL CBrush::CreatePatternBrush(CBitmap* bitmap) {
  return bitmap ? Attach(HGDIOBJ(::CreatePatternBrush(*bitmap))) : FALSE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
  return Attach(HGDIOBJ(::CreateCompatibleBitmap(dc ? dc->m_hDC : HDC{}, width, height)));
}

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->m_hWnd) { Attach(::BeginPaint(m_hWnd, &m_ps)); }
CPaintDC::~CPaintDC() {
  ::EndPaint(m_hWnd, &m_ps);
  Detach();
}

CClientDC::CClientDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : HWND{}) { Attach(::GetDC(m_hWnd)); }
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, Detach()); }

CWindowDC::CWindowDC(CWnd* window) : m_hWnd(window ? window->m_hWnd : HWND{}) { Attach(::GetWindowDC(m_hWnd)); }
CWindowDC::~CWindowDC() { ::ReleaseDC(m_hWnd, Detach()); }
