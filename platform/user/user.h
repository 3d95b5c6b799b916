// The user interface services of the platform layer: windows owned by the
// thread that made them, per-thread message queues, window classes and
// subclassing, timers, dialogs from the module's templates, the standard
// controls, menus, icons and message boxes. The machine is headless: what a
// user would see is recorded in the machine's transcript, and what a user
// would do comes from a script (platform/machine/control.h). Windows of other
// processes of the machine are reached through the machine-wide desktop.
//
// Functions that take or return text have A and W forms; the un-suffixed
// name is an overload on the string arguments, or follows TCHAR where there
// are none (SendMessage, DispatchMessage, DefWindowProc, ...).
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/kernel/wintypes.h"

// ---- Message box flags ----
#define MB_OK 0x00000000u
// The low four bits hold a number that picks one button set, not separate flags: 3 is
// MB_YESNOCANCEL, not MB_OKCANCEL joined with MB_ABORTRETRYIGNORE. Mask with MB_TYPEMASK and
// compare for equality.
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
// The icon is a number in bits 4 to 7 as well. This value contains the bits of both MB_ICONHAND
// and MB_ICONQUESTION, so a plain bit test for either of those would also match an exclamation
// mark.
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_USERICON 0x00000080u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONSTOP MB_ICONHAND
#define MB_DEFBUTTON1 0x00000000u
// Bits 8 to 11 count the default button from zero: (flags & MB_DEFMASK) >> 8 gives 1 here, the
// second button.
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_HELP 0x00004000u
#define MB_NOFOCUS 0x00008000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_DEFAULT_DESKTOP_ONLY 0x00020000u
#define MB_TOPMOST 0x00040000u
#define MB_RIGHT 0x00080000u
#define MB_RTLREADING 0x00100000u
#define MB_SERVICE_NOTIFICATION 0x00200000u
// The masks cut a flag word into its fields. MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x124:
// button set 4, icon 0x20, default button field 0x100.
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONMASK 0x000000F0u
#define MB_DEFMASK 0x00000F00u
#define MB_MODEMASK 0x00003000u
#define MB_MISCMASK 0x0000C000u

// ---- Dialog box command ids (the answers of a message box) ----
#define IDOK 1
// The answers start at 1, which leaves 0 free for a message box that could not be shown. In a
// dialog the Escape key arrives as a command with this id.
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11


// ---- Window messages ----
#define WM_NULL 0x0000u
// Comes after WM_NCCREATE, while CreateWindowEx is still running, so the creator does not have the
// handle yet. Answering -1 makes the creation fail.
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETREDRAW 0x000Bu
// The text is a pointer in lParam that must stay readable until the window has handled it, so this
// message is sent. The test in user_test.cpp expects PostMessageW to refuse it.
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
// Handed out when nothing more urgent waits, for as long as part of the window is invalid. A
// handler that does not validate, as BeginPaint does, gets it again and again.
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUERYENDSESSION 0x0011u
#define WM_QUIT 0x0012u
#define WM_QUERYOPEN 0x0013u
// A nonzero answer says that the background is done. Controls that fill their whole client area
// while painting, as the trackbar does, answer 1 and leave the work to WM_PAINT.
#define WM_ERASEBKGND 0x0014u
#define WM_SYSCOLORCHANGE 0x0015u
#define WM_ENDSESSION 0x0016u
#define WM_SHOWWINDOW 0x0018u
#define WM_SETTINGCHANGE 0x001Au
#define WM_ACTIVATEAPP 0x001Cu
#define WM_CANCELMODE 0x001Fu
#define WM_SETCURSOR 0x0020u
#define WM_MOUSEACTIVATE 0x0021u
#define WM_CHILDACTIVATE 0x0022u
#define WM_GETMINMAXINFO 0x0024u
#define WM_ICONERASEBKGND 0x0027u
#define WM_NEXTDLGCTL 0x0028u
#define WM_DRAWITEM 0x002Bu
#define WM_MEASUREITEM 0x002Cu
#define WM_DELETEITEM 0x002Du
#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u
#define WM_QUERYDRAGICON 0x0037u
#define WM_COMPAREITEM 0x0039u
#define WM_WINDOWPOSCHANGING 0x0046u
#define WM_WINDOWPOSCHANGED 0x0047u
#define WM_COPYDATA 0x004Au
// lParam points to an NMHDR, often the head of a larger structure. The pointer is good for the
// length of the call, so this too is a message to send.
#define WM_NOTIFY 0x004Eu
#define WM_HELP 0x0053u
#define WM_NOTIFYFORMAT 0x0055u
#define WM_CONTEXTMENU 0x007Bu
#define WM_STYLECHANGING 0x007Cu
#define WM_STYLECHANGED 0x007Du
#define WM_GETICON 0x007Fu
#define WM_SETICON 0x0080u
// The first chance to attach data to a new window through lpCreateParams; answering 0 stops the
// creation.
#define WM_NCCREATE 0x0081u
// Comes after WM_DESTROY, when the child windows are gone. Data tied to the window is best freed
// here, because messages can still arrive between the two.
#define WM_NCDESTROY 0x0082u
#define WM_NCCALCSIZE 0x0083u
#define WM_NCHITTEST 0x0084u
#define WM_NCPAINT 0x0085u
#define WM_NCACTIVATE 0x0086u
// The answer is a union of DLGC_ bits that tells the dialog manager which keys to leave to the
// control. The trackbar answers DLGC_WANTARROWS to keep the arrow keys.
#define WM_GETDLGCODE 0x0087u
#define WM_NCLBUTTONDOWN 0x00A1u
// The FIRST and LAST names are bounds for the filter arguments of GetMessage and PeekMessage, so
// they share values with real messages or lie past them.
#define WM_KEYFIRST 0x0100u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_SYSCHAR 0x0106u
#define WM_KEYLAST 0x0108u
// Sent when the controls exist but before the dialog is shown. A nonzero answer lets the dialog
// manager place the focus; a procedure that set it itself answers 0.
#define WM_INITDIALOG 0x0110u
// The low word of wParam is the id and the high word the notification code; lParam is the control,
// or 0 from a menu. EN_CHANGE from control 5 gives wParam 0x03000005.
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_TIMER 0x0113u
// The low word of wParam is the scroll code, and the high word is a position for the two thumb
// codes. lParam names the control that speaks, which is how a parent tells a trackbar from its own
// scroll bar.
#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u
#define WM_INITMENU 0x0116u
#define WM_INITMENUPOPUP 0x0117u
#define WM_MENUSELECT 0x011Fu
#define WM_ENTERIDLE 0x0121u
// The seven WM_CTLCOLOR messages run without a gap from 0x0132 to 0x0138. Each asks the parent for
// the brush behind a control or box, and hands over the device context to set colours on.
#define WM_CTLCOLORMSGBOX 0x0132u
#define WM_CTLCOLOREDIT 0x0133u
#define WM_CTLCOLORLISTBOX 0x0134u
#define WM_CTLCOLORBTN 0x0135u
#define WM_CTLCOLORDLG 0x0136u
#define WM_CTLCOLORSCROLLBAR 0x0137u
#define WM_CTLCOLORSTATIC 0x0138u
#define WM_MOUSEFIRST 0x0200u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_MOUSEWHEEL 0x020Au
// Equal to WM_MOUSEWHEEL, so a filter from WM_MOUSEFIRST to here takes in the wheel as well as the
// buttons.
#define WM_MOUSELAST 0x020Au
#define WM_PARENTNOTIFY 0x0210u
#define WM_ENTERMENULOOP 0x0211u
#define WM_EXITMENULOOP 0x0212u
#define WM_CAPTURECHANGED 0x0215u
#define WM_PRINT 0x0317u
#define WM_PRINTCLIENT 0x0318u
// From here up to WM_APP the numbers belong to the window class. The dialog messages DM_GETDEFID
// and its neighbours sit at the very start, so a dialog's private messages must keep clear of
// them.
#define WM_USER 0x0400u
// An application's own messages lie between this and 0xBFFF; from 0xC000 on come the numbers that
// RegisterWindowMessage gives out.
#define WM_APP 0x8000u

// ---- Window styles ----
#define WS_OVERLAPPED 0x00000000u
// WS_POPUP and WS_CHILD are bits, but WS_OVERLAPPED is zero: an overlapped window is recognised by
// the absence of both, not by a bit test.
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
// This is WS_BORDER and WS_DLGFRAME together, so testing for a caption means comparing (style &
// WS_CAPTION) with WS_CAPTION. A nonzero result alone could come from a plain border.
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
// Shares its bit with WS_GROUP, as WS_MAXIMIZEBOX does with WS_TABSTOP. Which meaning holds
// depends on the window: the boxes for one with a caption, group and tab stop for a control in a
// dialog.
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_TILED WS_OVERLAPPED
#define WS_ICONIC WS_MINIMIZE
#define WS_SIZEBOX WS_THICKFRAME
#define WS_CHILDWINDOW WS_CHILD
// Adds up to 0x00CF0000. The tests create their windows with it, without WS_VISIBLE, so a window
// stays hidden until ShowWindow.
#define WS_OVERLAPPEDWINDOW \
  (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_NOPARENTNOTIFY 0x00000004u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_ACCEPTFILES 0x00000010u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_MDICHILD 0x00000040u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_WINDOWEDGE 0x00000100u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CONTEXTHELP 0x00000400u
#define WS_EX_RIGHT 0x00001000u
// Zero, as left alignment is the absence of WS_EX_RIGHT; it documents a choice but cannot be
// tested for.
#define WS_EX_LEFT 0x00000000u
#define WS_EX_RTLREADING 0x00002000u
#define WS_EX_LEFTSCROLLBAR 0x00004000u
#define WS_EX_CONTROLPARENT 0x00010000u
#define WS_EX_STATICEDGE 0x00020000u
#define WS_EX_APPWINDOW 0x00040000u
#define WS_EX_OVERLAPPEDWINDOW (WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE)
// Adds up to 0x188: the raised edge 0x100, the tool window 0x80 and topmost 0x8.
#define WS_EX_PALETTEWINDOW (WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST)
#define WS_EX_NOACTIVATE 0x08000000u

// The smallest int, -2147483648, which no sensible coordinate or size collides with. The cast
// matters: the bare literal is an unsigned value.
#define CW_USEDEFAULT ((int)0x80000000)

// ---- Class styles ----
#define CS_VREDRAW 0x0001u
// With both redraw bits a change of either dimension repaints the whole client area, which drawing
// centred on or scaled to the window needs; without them just the uncovered part becomes invalid.
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u
#define CS_CLASSDC 0x0040u
#define CS_PARENTDC 0x0080u
#define CS_NOCLOSE 0x0200u
#define CS_SAVEBITS 0x0800u
#define CS_GLOBALCLASS 0x4000u

// ---- Dialog styles and dialog manager values ----
#define DS_ABSALIGN 0x0001u
#define DS_SYSMODAL 0x0002u
#define DS_3DLOOK 0x0004u
#define DS_FIXEDSYS 0x0008u
#define DS_NOFAILCREATE 0x0010u
#define DS_LOCALEDIT 0x0020u
#define DS_SETFONT 0x0040u
#define DS_MODALFRAME 0x0080u
#define DS_NOIDLEMSG 0x0100u
#define DS_SETFOREGROUND 0x0200u
#define DS_CONTROL 0x0400u
#define DS_CENTER 0x0800u
#define DS_CENTERMOUSE 0x1000u
#define DS_CONTEXTHELP 0x2000u
// Two bits, 0x48, which include DS_SETFONT. Code that reads a font from a template tests
// DS_SETFONT; code that asks for the shell font must find both bits set.
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)

// The three DWLP_ values are byte offsets into the dialog's extra window bytes, built from the
// sizes of the slots before them: 0, 8 and 16 where LRESULT and pointers take 8 bytes, 0, 4 and 8
// where they take 4.
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC ((int)sizeof(LRESULT))
#define DWLP_USER ((int)(sizeof(LRESULT) + sizeof(void*)))
#define DWL_MSGRESULT DWLP_MSGRESULT
#define DWL_DLGPROC DWLP_DLGPROC
#define DWL_USER DWLP_USER
// The extra bytes a private dialog class has to reserve in cbWndExtra. With 8 byte slots the DWLP_
// values take 24 of them.
#define DLGWINDOWEXTRA 30

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DM_REPOSITION (WM_USER + 2)
// Sits in the high word of the answer to DM_GETDEFID, with the button's id in the low word:
// 0x534B0001 for IDOK. A zero answer therefore means that there is no default button, not one with
// id 0.
#define DC_HASDEFID 0x534B

#define DLGC_WANTARROWS 0x0001u
#define DLGC_WANTTAB 0x0002u
#define DLGC_WANTALLKEYS 0x0004u
// The same bit as DLGC_WANTALLKEYS under a second name, so an answer cannot tell the two apart.
#define DLGC_WANTMESSAGE 0x0004u
#define DLGC_HASSETSEL 0x0008u
#define DLGC_DEFPUSHBUTTON 0x0010u
#define DLGC_UNDEFPUSHBUTTON 0x0020u
#define DLGC_RADIOBUTTON 0x0040u
#define DLGC_WANTCHARS 0x0080u
#define DLGC_STATIC 0x0100u
#define DLGC_BUTTON 0x2000u

// ---- Window data, relatives, placement ----
#define GWLP_WNDPROC (-4)
// Negative indexes name the fields a window has by itself. Indexes from zero up are byte offsets
// into its cbWndExtra bytes, which is why the DWLP_ offsets go through the same functions.
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
// The older names stand for the same indexes. Fields that hold a pointer need the LongPtr
// functions whichever name is used, because GetWindowLong returns 32 bits.
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_HINSTANCE GWLP_HINSTANCE
#define GWL_HWNDPARENT GWLP_HWNDPARENT
#define GWL_ID GWLP_ID
#define GWL_USERDATA GWLP_USERDATA
#define GCLP_MENUNAME (-8)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCLP_WNDPROC (-24)
// The class indexes overlap the window ones in number: -8 is the menu name here but
// GWLP_HWNDPARENT for a window. An index must go with its own family of functions.
#define GCL_STYLE (-26)
#define GCLP_HICONSM (-34)

#define GW_HWNDFIRST 0u
#define GW_HWNDLAST 1u
#define GW_HWNDNEXT 2u
#define GW_HWNDPREV 3u
#define GW_OWNER 4u
#define GW_CHILD 5u
#define GW_ENABLEDPOPUP 6u

// Most of these flags switch something off, so zero flags move, size, reorder and activate the
// window at once. To change the order alone, pass SWP_NOSIZE | SWP_NOMOVE, with SWP_NOACTIVATE to
// leave the activation as it was.
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOCOPYBITS 0x0100u
#define SWP_NOOWNERZORDER 0x0200u
#define SWP_NOSENDCHANGING 0x0400u
#define SWP_DEFERERASE 0x2000u
#define SWP_ASYNCWINDOWPOS 0x4000u
// The same zero value as HWND_DESKTOP and a null handle. It means the top of the order as the
// insertAfter of SetWindowPos, and the screen as an argument of MapWindowPoints.
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)-1)
#define HWND_NOTOPMOST ((HWND)-2)
#define HWND_MESSAGE ((HWND)-3)
// A target for messages rather than a window; it stands for the top-level windows together.
#define HWND_BROADCAST ((HWND)0xFFFF)
#define HWND_DESKTOP ((HWND)0)

#define SIZE_RESTORED 0u
#define SIZE_MINIMIZED 1u
#define SIZE_MAXIMIZED 2u

// The commands are 16 apart because the low four bits of WM_SYSCOMMAND's wParam are not part of
// the command. Mask with 0xFFF0 before comparing: 0xF012 is still SC_MOVE.
#define SC_SIZE 0xF000u
#define SC_MOVE 0xF010u
#define SC_MINIMIZE 0xF020u
#define SC_MAXIMIZE 0xF030u
#define SC_NEXTWINDOW 0xF040u
#define SC_CLOSE 0xF060u
#define SC_KEYMENU 0xF100u
#define SC_RESTORE 0xF120u
#define SC_CONTEXTHELP 0xF180u

// Found in the low word of WM_ACTIVATE's wParam; the high word tells whether the window is
// minimized, so comparing the whole wParam goes wrong for such a window.
#define WA_INACTIVE 0u
#define WA_ACTIVE 1u
#define WA_CLICKACTIVE 2u

#define ICON_SMALL 0u
#define ICON_BIG 1u

// ---- Message retrieval and sending ----
#define PM_NOREMOVE 0x0000u
// The one bit that decides between taking and looking. PM_NOREMOVE is zero, and a message peeked
// at with it stays in the queue, as the first filtered peek in user_test.cpp relies on.
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define SMTO_NORMAL 0x0000u
// Keeps the waiting sender from handling messages sent to it meanwhile. If the receiver sends back
// to the sender during the call, both wait until the time-out.
#define SMTO_BLOCK 0x0001u
#define SMTO_ABORTIFHUNG 0x0002u
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008u

#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
// The sums nest: QS_MOUSE is 0x6, QS_INPUT 0x7, QS_ALLEVENTS 0x3F and QS_ALLINPUT 0x7F. The last
// two differ by QS_SENDMESSAGE alone, so a wait on QS_ALLEVENTS does not wake for a sent message.
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT)
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)

// Bits in the wParam of the mouse messages, giving the state of buttons and keys at the time of
// that message rather than at the time it is handled.
#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u

// ---- Virtual keys ----
#define VK_BACK 0x08u
#define VK_TAB 0x09u
#define VK_RETURN 0x0Du
#define VK_SHIFT 0x10u
#define VK_CONTROL 0x11u
// The Alt key. A key pressed while it is held arrives as WM_SYSKEYDOWN instead of WM_KEYDOWN.
#define VK_MENU 0x12u
#define VK_ESCAPE 0x1Bu
#define VK_SPACE 0x20u
#define VK_PRIOR 0x21u
#define VK_NEXT 0x22u
#define VK_END 0x23u
#define VK_HOME 0x24u
#define VK_LEFT 0x25u
#define VK_UP 0x26u
#define VK_RIGHT 0x27u
#define VK_DOWN 0x28u
#define VK_INSERT 0x2Du
#define VK_DELETE 0x2Eu
#define VK_F1 0x70u

// ---- Redrawing ----
#define RDW_INVALIDATE 0x0001u
#define RDW_INTERNALPAINT 0x0002u
// Takes effect together with RDW_INVALIDATE: it marks the invalid part for erasing and does not
// erase by itself.
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_NOINTERNALPAINT 0x0010u
#define RDW_NOERASE 0x0020u
#define RDW_NOCHILDREN 0x0040u
#define RDW_ALLCHILDREN 0x0080u
// Paints before RedrawWindow returns; without it, or RDW_ERASENOW, the window waits for its
// WM_PAINT to come through the queue.
#define RDW_UPDATENOW 0x0100u
#define RDW_ERASENOW 0x0200u
#define RDW_FRAME 0x0400u
#define RDW_NOFRAME 0x0800u

// ---- Buttons ----
#define BS_PUSHBUTTON 0x0000u
// The button kind is a number in the low four bits, not a set of flags. BS_AUTORADIOBUTTON is 9
// and contains this bit, so mask with BS_TYPEMASK before comparing.
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_CHECKBOX 0x0002u
#define BS_AUTOCHECKBOX 0x0003u
// The kinds without AUTO leave their check mark to the parent, which answers BN_CLICKED with
// BM_SETCHECK; the AUTO kinds change it themselves.
#define BS_RADIOBUTTON 0x0004u
#define BS_3STATE 0x0005u
#define BS_AUTO3STATE 0x0006u
#define BS_GROUPBOX 0x0007u
#define BS_USERBUTTON 0x0008u
#define BS_AUTORADIOBUTTON 0x0009u
#define BS_OWNERDRAW 0x000Bu
#define BS_TYPEMASK 0x000Fu
#define BS_LEFTTEXT 0x0020u
#define BS_TEXT 0x0000u
#define BS_ICON 0x0040u
#define BS_BITMAP 0x0080u
#define BS_LEFT 0x0100u
#define BS_RIGHT 0x0200u
// Both side bits together, as BS_VCENTER is BS_TOP | BS_BOTTOM. With neither bit set the button
// kind chooses the alignment, so left is tested by comparing (style & BS_CENTER) with BS_LEFT.
#define BS_CENTER 0x0300u
#define BS_TOP 0x0400u
#define BS_BOTTOM 0x0800u
#define BS_VCENTER 0x0C00u
#define BS_PUSHLIKE 0x1000u
#define BS_MULTILINE 0x2000u
#define BS_NOTIFY 0x4000u
#define BS_FLAT 0x8000u

#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_GETSTATE 0x00F2u
#define BM_SETSTATE 0x00F3u
#define BM_SETSTYLE 0x00F4u
#define BM_CLICK 0x00F5u
#define BM_GETIMAGE 0x00F6u
#define BM_SETIMAGE 0x00F7u
#define BST_UNCHECKED 0x0000u
#define BST_CHECKED 0x0001u
#define BST_INDETERMINATE 0x0002u
// Part of the answer to BM_GETSTATE, which lays it over the check state in the low two bits: a
// checked button with the focus gives 0x9. Mask with 3 to get the check state back.
#define BST_PUSHED 0x0004u
#define BST_FOCUS 0x0008u

// Zero, the same code that a menu choice has in WM_COMMAND. One handler can thus serve a button
// and a menu item that share an id; lParam tells them apart.
#define BN_CLICKED 0u
#define BN_PAINT 1u
#define BN_HILITE 2u
#define BN_UNHILITE 3u
#define BN_DISABLE 4u
#define BN_DOUBLECLICKED 5u
#define BN_SETFOCUS 6u
#define BN_KILLFOCUS 7u

// ---- Statics ----
#define SS_LEFT 0x00000000u
// The low five bits are a number, as for buttons: SS_ICON is 3, not centred and right aligned at
// once. SS_TYPEMASK separates it from the flags above.
#define SS_CENTER 0x00000001u
#define SS_RIGHT 0x00000002u
#define SS_ICON 0x00000003u
#define SS_BLACKRECT 0x00000004u
#define SS_GRAYRECT 0x00000005u
#define SS_WHITERECT 0x00000006u
#define SS_BLACKFRAME 0x00000007u
#define SS_GRAYFRAME 0x00000008u
#define SS_WHITEFRAME 0x00000009u
#define SS_SIMPLE 0x0000000Bu
#define SS_LEFTNOWORDWRAP 0x0000000Cu
#define SS_OWNERDRAW 0x0000000Du
#define SS_BITMAP 0x0000000Eu
#define SS_ETCHEDHORZ 0x00000010u
#define SS_ETCHEDVERT 0x00000011u
#define SS_ETCHEDFRAME 0x00000012u
#define SS_TYPEMASK 0x0000001Fu
// Without this flag an ampersand underlines the next letter and is not shown itself, which matters
// for statics that display file names or other outside text.
#define SS_NOPREFIX 0x00000080u
// The STN_ notifications go to the parent of a static that has this style; without it clicks on
// the static stay silent.
#define SS_NOTIFY 0x00000100u
#define SS_CENTERIMAGE 0x00000200u
#define SS_RIGHTJUST 0x00000400u
#define SS_REALSIZEIMAGE 0x00000800u
#define SS_SUNKEN 0x00001000u
#define SS_ENDELLIPSIS 0x00004000u
#define STM_SETICON 0x0170u
#define STM_GETICON 0x0171u
// wParam carries one of the IMAGE_ values and lParam the handle. The answer is the previous image,
// which the caller then has to deal with.
#define STM_SETIMAGE 0x0172u
#define STM_GETIMAGE 0x0173u
#define STN_CLICKED 0u
#define STN_DBLCLK 1u
#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u
#define IMAGE_CURSOR 2u

// ---- Edit boxes ----
#define ES_LEFT 0x0000u
#define ES_CENTER 0x0001u
#define ES_RIGHT 0x0002u
// Chosen at creation; setting the bit later does not turn a single line box into a multiple line
// one.
#define ES_MULTILINE 0x0004u
#define ES_UPPERCASE 0x0008u
#define ES_LOWERCASE 0x0010u
#define ES_PASSWORD 0x0020u
#define ES_AUTOVSCROLL 0x0040u
#define ES_AUTOHSCROLL 0x0080u
#define ES_NOHIDESEL 0x0100u
#define ES_OEMCONVERT 0x0400u
// EM_SETREADONLY is the way to change this on a living edit box, since writing the style bit alone
// does not reach its state.
#define ES_READONLY 0x0800u
#define ES_WANTRETURN 0x1000u
#define ES_NUMBER 0x2000u

#define EM_GETSEL 0x00B0u
// wParam is the start and lParam the end, counted in characters. 0 and -1 select everything; -1 as
// the start removes the selection.
#define EM_SETSEL 0x00B1u
#define EM_GETRECT 0x00B2u
#define EM_SCROLLCARET 0x00B7u
#define EM_GETMODIFY 0x00B8u
#define EM_SETMODIFY 0x00B9u
#define EM_GETLINECOUNT 0x00BAu
#define EM_LINEINDEX 0x00BBu
#define EM_LINELENGTH 0x00C1u
#define EM_REPLACESEL 0x00C2u
// The message has no room for a buffer size, so the caller writes it into the first word of the
// buffer before sending. The copied line gets no terminator, and the answer is its length.
#define EM_GETLINE 0x00C4u
// Limits what the user can type, not what WM_SETTEXT can put in. Zero asks for the largest limit
// rather than for an empty box.
#define EM_LIMITTEXT 0x00C5u
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_CANUNDO 0x00C6u
#define EM_UNDO 0x00C7u
#define EM_SETPASSWORDCHAR 0x00CCu
#define EM_SETREADONLY 0x00CFu
#define EM_GETLIMITTEXT 0x00D5u

#define EN_SETFOCUS 0x0100u
#define EN_KILLFOCUS 0x0200u
// Follows the redrawing of the changed text, while EN_UPDATE comes before it. A handler that sets
// the text of the same box causes another notification and needs a guard against going round in
// circles.
#define EN_CHANGE 0x0300u
#define EN_UPDATE 0x0400u
#define EN_ERRSPACE 0x0500u
#define EN_MAXTEXT 0x0501u
#define EN_HSCROLL 0x0601u
#define EN_VSCROLL 0x0602u

// ---- Combo boxes ----
#define CBS_SIMPLE 0x0001u
// The kind is a number in the low two bits: CBS_DROPDOWNLIST is 3 and so contains both other
// kinds. Compare (style & 3), or a drop-down list passes for a simple box.
#define CBS_DROPDOWN 0x0002u
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_OWNERDRAWFIXED 0x0010u
#define CBS_OWNERDRAWVARIABLE 0x0020u
#define CBS_AUTOHSCROLL 0x0040u
#define CBS_OEMCONVERT 0x0080u
#define CBS_SORT 0x0100u
// For owner-drawn boxes this decides whether an item is a string the box keeps or just a value of
// the caller's, which is then what CB_GETLBTEXT gives back.
#define CBS_HASSTRINGS 0x0200u
#define CBS_NOINTEGRALHEIGHT 0x0400u
#define CBS_DISABLENOSCROLL 0x0800u
#define CBS_UPPERCASE 0x2000u
#define CBS_LOWERCASE 0x4000u

#define CB_GETEDITSEL 0x0140u
#define CB_LIMITTEXT 0x0141u
#define CB_SETEDITSEL 0x0142u
#define CB_ADDSTRING 0x0143u
#define CB_DELETESTRING 0x0144u
#define CB_DIR 0x0145u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
// No buffer size is passed, so ask CB_GETLBTEXTLEN first and reserve one character more for the
// terminator.
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_INSERTSTRING 0x014Au
#define CB_RESETCONTENT 0x014Bu
// Matches the beginning of an item, where CB_FINDSTRINGEXACT wants all of it. wParam is the item
// before the first one searched, so -1 starts at the top, and the search wraps round at the end.
#define CB_FINDSTRING 0x014Cu
#define CB_SELECTSTRING 0x014Du
// Sends no CBN_SELCHANGE, so code that relies on the handler must call it itself. An index of -1
// clears the selection and answers CB_ERR although it worked.
#define CB_SETCURSEL 0x014Eu
#define CB_SHOWDROPDOWN 0x014Fu
#define CB_GETITEMDATA 0x0150u
#define CB_SETITEMDATA 0x0151u
#define CB_GETDROPPEDCONTROLRECT 0x0152u
#define CB_SETITEMHEIGHT 0x0153u
#define CB_GETITEMHEIGHT 0x0154u
#define CB_SETEXTENDEDUI 0x0155u
#define CB_GETEXTENDEDUI 0x0156u
#define CB_GETDROPPEDSTATE 0x0157u
#define CB_FINDSTRINGEXACT 0x0158u
#define CB_GETTOPINDEX 0x015Bu
#define CB_SETTOPINDEX 0x015Cu
#define CB_GETDROPPEDWIDTH 0x015Fu
#define CB_SETDROPPEDWIDTH 0x0160u
#define CB_INITSTORAGE 0x0161u
#define CB_OKAY 0
// The errors are negative, so keep an answer in a signed type before testing it; as an unsigned
// index, -1 becomes a huge number.
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)

// These codes come in the high word of WM_COMMAND's wParam, so this one is read there as 0xFFFF
// and needs a cast to a signed 16 bit type before it compares equal.
#define CBN_ERRSPACE (-1)
#define CBN_SELCHANGE 1
#define CBN_DBLCLK 2
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5
#define CBN_EDITUPDATE 6
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8
#define CBN_SELENDOK 9
#define CBN_SELENDCANCEL 10

// ---- List boxes ----
#define LBS_NOTIFY 0x0001u
// Applies to LB_ADDSTRING. LB_INSERTSTRING puts the item where it is told, even in a sorted list,
// so mixing the two can break the order.
#define LBS_SORT 0x0002u
#define LBS_NOREDRAW 0x0004u
#define LBS_MULTIPLESEL 0x0008u
#define LBS_OWNERDRAWFIXED 0x0010u
#define LBS_OWNERDRAWVARIABLE 0x0020u
#define LBS_HASSTRINGS 0x0040u
#define LBS_USETABSTOPS 0x0080u
#define LBS_NOINTEGRALHEIGHT 0x0100u
#define LBS_MULTICOLUMN 0x0200u
#define LBS_WANTKEYBOARDINPUT 0x0400u
#define LBS_EXTENDEDSEL 0x0800u
#define LBS_DISABLENOSCROLL 0x1000u
#define LBS_NODATA 0x2000u
#define LBS_NOSEL 0x4000u
// Mixes list box styles with window styles and adds up to 0x00A00003: notify, sort, the scroll bar
// 0x00200000 and the border 0x00800000.
#define LBS_STANDARD (LBS_NOTIFY | LBS_SORT | WS_VSCROLL | WS_BORDER)

#define LB_ADDSTRING 0x0180u
#define LB_INSERTSTRING 0x0181u
#define LB_DELETESTRING 0x0182u
#define LB_RESETCONTENT 0x0184u
// For lists with multiple selection. LB_SETCURSEL and LB_GETCURSEL belong to single selection, and
// LB_GETSELCOUNT answers LB_ERR there.
#define LB_SETSEL 0x0185u
#define LB_SETCURSEL 0x0186u
#define LB_GETSEL 0x0187u
#define LB_GETCURSEL 0x0188u
#define LB_GETTEXT 0x0189u
#define LB_GETTEXTLEN 0x018Au
#define LB_GETCOUNT 0x018Bu
#define LB_SELECTSTRING 0x018Cu
#define LB_DIR 0x018Du
#define LB_GETTOPINDEX 0x018Eu
#define LB_FINDSTRING 0x018Fu
#define LB_GETSELCOUNT 0x0190u
#define LB_GETSELITEMS 0x0191u
#define LB_SETTOPINDEX 0x0197u
#define LB_GETITEMRECT 0x0198u
#define LB_GETITEMDATA 0x0199u
#define LB_SETITEMDATA 0x019Au
#define LB_SETCARETINDEX 0x019Eu
#define LB_GETCARETINDEX 0x019Fu
#define LB_SETITEMHEIGHT 0x01A0u
#define LB_GETITEMHEIGHT 0x01A1u
#define LB_FINDSTRINGEXACT 0x01A2u
#define LB_OKAY 0
#define LB_ERR (-1)
#define LB_ERRSPACE (-2)

// Here the notification has the value of LB_ERRSPACE, -2, whereas CBN_ERRSPACE is -1; code shared
// between the two kinds of box cannot use one constant for both.
#define LBN_ERRSPACE (-2)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SELCANCEL 3
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5

// ---- Menus ----
#define MF_INSERT 0x00000000u
// Several values serve twice, as an old operation and as an item state or kind: 0x80 is also
// MF_HILITE, 0x100 also MF_OWNERDRAW and 0x1000 also MF_DEFAULT. The function called decides which
// is meant.
#define MF_CHANGE 0x00000080u
#define MF_APPEND 0x00000100u
#define MF_DELETE 0x00000200u
#define MF_REMOVE 0x00001000u
#define MF_BYCOMMAND 0x00000000u
// Must be given whenever an item is named by its index. MF_BYCOMMAND is zero, so without this flag
// position 2 is looked up as the item with id 2.
#define MF_BYPOSITION 0x00000400u
#define MF_SEPARATOR 0x00000800u
#define MF_ENABLED 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_UNCHECKED 0x00000000u
#define MF_CHECKED 0x00000008u
// Zero, as are MF_ENABLED, MF_UNCHECKED and MF_UNHILITE: these are the states left when no bit of
// their kind is set, so test for the opposite bit instead.
#define MF_STRING 0x00000000u
#define MF_BITMAP 0x00000004u
#define MF_OWNERDRAW 0x00000100u
// Turns the id argument into a submenu handle. In user_test.cpp ModifyMenuA keeps the old popup
// when given this flag with its handle, and destroys it when the new item is plain.
#define MF_POPUP 0x00000010u
#define MF_MENUBARBREAK 0x00000020u
#define MF_MENUBREAK 0x00000040u
#define MF_UNHILITE 0x00000000u
#define MF_HILITE 0x00000080u
#define MF_DEFAULT 0x00001000u
#define MF_SYSMENU 0x00002000u
#define MF_HELP 0x00004000u
#define MF_RIGHTJUSTIFY 0x00004000u

// ---- Standard icons and cursors ----
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
// The standard icons and cursors use the same numbers: 32513 is a hand here and the text cursor as
// IDC_IBEAM. LoadIcon and LoadCursor look in different sets, so the name alone does not identify
// the picture.
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define IDI_WARNING IDI_EXCLAMATION
#define IDI_ERROR IDI_HAND
#define IDI_INFORMATION IDI_ASTERISK
#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
// Mask and image together, 3; either bit alone draws one half of the icon.
#define DI_NORMAL 0x0003u
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)

// ---- Edges (DrawEdge) ----
#define BDR_RAISEDOUTER 0x0001u
#define BDR_SUNKENOUTER 0x0002u
#define BDR_RAISEDINNER 0x0004u
#define BDR_SUNKENINNER 0x0008u
#define BDR_OUTER (BDR_RAISEDOUTER | BDR_SUNKENOUTER)
#define BDR_INNER (BDR_RAISEDINNER | BDR_SUNKENINNER)
// An edge is an outer and an inner line, each raised or sunken: EDGE_RAISED is 0x5, EDGE_SUNKEN
// 0xA, EDGE_ETCHED 0x6 and EDGE_BUMP 0x9.
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001u
#define BF_TOP 0x0002u
#define BF_RIGHT 0x0004u
#define BF_BOTTOM 0x0008u
#define BF_TOPLEFT (BF_TOP | BF_LEFT)
#define BF_BOTTOMRIGHT (BF_BOTTOM | BF_RIGHT)
// The four sides, 0xF. The bits from BF_MIDDLE up change how the edge is drawn and do not add
// sides.
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_MIDDLE 0x0800u
#define BF_SOFT 0x1000u
// Makes DrawEdge shrink the caller's rectangle to what is left inside the edge, which is why that
// parameter is not const.
#define BF_ADJUST 0x2000u
#define BF_FLAT 0x4000u
#define BF_MONO 0x8000u

// ---- Structures ----
using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);

// What GetMessage and PeekMessage fill and DispatchMessage reads. hwnd is null for messages posted
// to a thread and for WM_QUIT, so a loop has to deal with those itself.
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // Milliseconds on the tick counter, which wraps; compare two times by unsigned subtraction, not
  // by which one is larger.
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;
using PMSG = MSG*;

// Differs from WNDCLASSW in the two string pointers alone. Start from a zeroed structure, as the
// tests do with wc{}, so that unset handles and counts are null and zero.
struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  // Bytes kept for each window of the class, reached by the indexes from zero up; cbClsExtra bytes
  // exist once for the class.
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};
struct WNDCLASSEXA {
  // Holds sizeof(WNDCLASSEXA) and has to be set before the call; it is how the receiver knows the
  // layout, and zeroing the structure is not enough here.
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};
struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

// lParam of WM_NCCREATE and WM_CREATE points to this. The members mirror the arguments of
// CreateWindowEx in reverse order, so the height comes before the width and y before x.
struct CREATESTRUCTA {
  // The last argument of CreateWindowEx, unchanged: the usual way to hand a new window its object
  // before any other code can reach it.
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};

// The data of WM_COPYDATA: copied for the duration of the call when the
// receiver lives in another process.
struct COPYDATASTRUCT {
  // A number for sender and receiver to agree on, often the kind of data. Pointers inside the
  // block that lpData points to mean nothing in another process, as just the cbData bytes are
  // carried over.
  ULONG_PTR dwData;
  DWORD cbData;
  PVOID lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

// With WM_WINDOWPOSCHANGING the receiver may edit these members to alter the move before it
// happens; with WM_WINDOWPOSCHANGED they report what was done. x, y, cx and cy count only when
// flags does not switch them off.
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};
using LPWINDOWPOS = WINDOWPOS*;

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  // The track sizes limit what the user can drag the frame to, while ptMaxSize and ptMaxPosition
  // describe the maximized window. The structure arrives filled with defaults, so a handler
  // changes just the members it cares about.
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

// Filled by BeginPaint and given back to EndPaint unchanged, so it must live through the whole
// painting.
struct PAINTSTRUCT {
  HDC hdc;
  // Nonzero when the background was not erased and the painter has to do it, as happens when
  // WM_ERASEBKGND answered 0.
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

// Stands first in the larger notification structures, so a handler reads code through this type
// and then casts the same pointer to the structure that goes with that code.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

// ---- Resources of a module ----
// Dialog templates, menus and icons are declared in the module's sources
// (platform/module/resource.h) and found by number, as string tables are.
#define RT_DIALOG MAKEINTRESOURCEA(5)
// Resource types are small numbers in place of names; MAKEINTRESOURCEA wraps them as pointers, so
// they must not be read as strings.
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_STRING MAKEINTRESOURCEA(6)

namespace mfp::res {
// The pointer alias below needs no more than the name, which spares users of this header the
// template's definition.
struct DialogTemplate;
}
using LPCDLGTEMPLATE = const mfp::res::DialogTemplate*;

extern "C" {

// Rectangles (SetRect, IntersectRect, ...) are in platform/gdi/gdi.h.

// ---- Window classes ----
MFP_PLATFORM_API ATOM WINAPI RegisterClassA(const WNDCLASSA* wc);
MFP_PLATFORM_API ATOM WINAPI RegisterClassW(const WNDCLASSW* wc);
MFP_PLATFORM_API ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc);
MFP_PLATFORM_API ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc);
MFP_PLATFORM_API BOOL WINAPI UnregisterClassA(LPCSTR name, HINSTANCE instance);
MFP_PLATFORM_API BOOL WINAPI UnregisterClassW(LPCWSTR name, HINSTANCE instance);
// The instance comes first and the name second, the reverse of UnregisterClass.
MFP_PLATFORM_API BOOL WINAPI GetClassInfoA(HINSTANCE instance, LPCSTR name, WNDCLASSA* wc);
MFP_PLATFORM_API BOOL WINAPI GetClassInfoW(HINSTANCE instance, LPCWSTR name, WNDCLASSW* wc);
// size counts characters and includes the terminator; the result does not count it.
MFP_PLATFORM_API int WINAPI GetClassNameA(HWND window, LPSTR buffer, int size);
MFP_PLATFORM_API int WINAPI GetClassNameW(HWND window, LPWSTR buffer, int size);
MFP_PLATFORM_API ULONG_PTR WINAPI GetClassLongPtrA(HWND window, int index);
MFP_PLATFORM_API ULONG_PTR WINAPI GetClassLongPtrW(HWND window, int index);
MFP_PLATFORM_API ULONG_PTR WINAPI SetClassLongPtrA(HWND window, int index, LONG_PTR value);
MFP_PLATFORM_API ULONG_PTR WINAPI SetClassLongPtrW(HWND window, int index, LONG_PTR value);

// ---- Windows ----
MFP_PLATFORM_API HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                                             int y, int width, int height, HWND parent, HMENU menu,
                                             HINSTANCE instance, LPVOID param);
// For a child window the menu argument carries the control's id. param comes back as
// lpCreateParams, and messages reach the window procedure before this call returns.
MFP_PLATFORM_API HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                                             int x, int y, int width, int height, HWND parent, HMENU menu,
                                             HINSTANCE instance, LPVOID param);
MFP_PLATFORM_API BOOL WINAPI DestroyWindow(HWND window);
// True just for the moment of asking. A window goes when its thread ends, as the cross-thread test
// checks, and another thread can destroy its own at any time.
MFP_PLATFORM_API BOOL WINAPI IsWindow(HWND window);
MFP_PLATFORM_API BOOL WINAPI IsWindowVisible(HWND window);
MFP_PLATFORM_API BOOL WINAPI IsWindowEnabled(HWND window);
// Follows the procedure now in place: the subclassing test sees it turn false after
// SetWindowLongPtrA installs an ANSI procedure, and true again once the old one is restored.
MFP_PLATFORM_API BOOL WINAPI IsWindowUnicode(HWND window);
MFP_PLATFORM_API BOOL WINAPI IsIconic(HWND window);
MFP_PLATFORM_API BOOL WINAPI IsZoomed(HWND window);
MFP_PLATFORM_API BOOL WINAPI IsChild(HWND parent, HWND window);
MFP_PLATFORM_API BOOL WINAPI EnableWindow(HWND window, BOOL enable);
// Returns whether the window was visible before, not whether the call worked.
MFP_PLATFORM_API BOOL WINAPI ShowWindow(HWND window, int command);
MFP_PLATFORM_API BOOL WINAPI UpdateWindow(HWND window);
MFP_PLATFORM_API BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text);
MFP_PLATFORM_API BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text);
// Cuts the text to the buffer and terminates it; the result leaves out the terminator. For a title
// of four letters starting with Ca and a buffer of 3, the test gets "Ca" and 2.
MFP_PLATFORM_API int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int size);
MFP_PLATFORM_API int WINAPI GetWindowTextW(HWND window, LPWSTR buffer, int size);
MFP_PLATFORM_API int WINAPI GetWindowTextLengthA(HWND window);
MFP_PLATFORM_API int WINAPI GetWindowTextLengthW(HWND window);
MFP_PLATFORM_API HWND WINAPI GetParent(HWND window);
MFP_PLATFORM_API HWND WINAPI SetParent(HWND window, HWND parent);
MFP_PLATFORM_API HWND WINAPI GetWindow(HWND window, UINT relation);
MFP_PLATFORM_API HWND WINAPI GetTopWindow(HWND window);
MFP_PLATFORM_API HWND WINAPI GetDesktopWindow();
MFP_PLATFORM_API HWND WINAPI GetDlgItem(HWND dialog, int id);
MFP_PLATFORM_API int WINAPI GetDlgCtrlID(HWND window);
// Top-level windows of every process of the machine; names compare without
// regard to case.
MFP_PLATFORM_API HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName);
MFP_PLATFORM_API HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName);
// Pass the window found last as `after` to go on from it, and null to start with the first child.
MFP_PLATFORM_API HWND WINAPI FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR windowName);
MFP_PLATFORM_API HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR className, LPCWSTR windowName);
MFP_PLATFORM_API BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM param);
// The callback returns FALSE to stop early. Windows it destroys or moves can upset the walk, so
// collect the handles first when the aim is to change them.
MFP_PLATFORM_API BOOL WINAPI EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM param);
// The thread is the result and the process goes through the pointer, which may be null when it is
// not wanted, as in user_test.cpp.
MFP_PLATFORM_API DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
MFP_PLATFORM_API LONG WINAPI GetWindowLongA(HWND window, int index);
MFP_PLATFORM_API LONG WINAPI GetWindowLongW(HWND window, int index);
MFP_PLATFORM_API LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);
MFP_PLATFORM_API LONG WINAPI SetWindowLongW(HWND window, int index, LONG value);
// The result is as wide as a pointer, so it fits procedures and object addresses that the LONG of
// GetWindowLong would cut.
MFP_PLATFORM_API LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);
MFP_PLATFORM_API LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
// Returns the previous value, so 0 may be an old zero as well as a failure. An old procedure
// obtained here is to be called through CallWindowProc, as it may belong to the other character
// set.
MFP_PLATFORM_API LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
MFP_PLATFORM_API LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// Attaches just the handle value under a name; whatever it refers to stays the caller's to free,
// and RemoveProp gives the value back for that.
MFP_PLATFORM_API BOOL WINAPI SetPropA(HWND window, LPCSTR name, HANDLE data);
MFP_PLATFORM_API BOOL WINAPI SetPropW(HWND window, LPCWSTR name, HANDLE data);
MFP_PLATFORM_API HANDLE WINAPI GetPropA(HWND window, LPCSTR name);
MFP_PLATFORM_API HANDLE WINAPI GetPropW(HWND window, LPCWSTR name);
MFP_PLATFORM_API HANDLE WINAPI RemovePropA(HWND window, LPCSTR name);
MFP_PLATFORM_API HANDLE WINAPI RemovePropW(HWND window, LPCWSTR name);

// ---- Placement ----
MFP_PLATFORM_API BOOL WINAPI GetWindowRect(HWND window, LPRECT rect);
// The left and top are 0, so right and bottom are the width and height. GetWindowRect answers in
// screen coordinates and includes the frame.
MFP_PLATFORM_API BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
MFP_PLATFORM_API BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
MFP_PLATFORM_API BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
MFP_PLATFORM_API BOOL WINAPI BringWindowToTop(HWND window);
// Takes the wanted client area and grows it in place to the window around it, so left and top
// usually turn negative; use the differences as the size for CreateWindow.
MFP_PLATFORM_API BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu);
MFP_PLATFORM_API BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
MFP_PLATFORM_API BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
MFP_PLATFORM_API BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
// A RECT can be passed as two points with a count of 2. A null window stands for the screen, so
// this covers both ClientToScreen and ScreenToClient.
MFP_PLATFORM_API int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);

// ---- Activation, focus, capture ----
MFP_PLATFORM_API BOOL WINAPI SetForegroundWindow(HWND window);
MFP_PLATFORM_API HWND WINAPI GetForegroundWindow();
MFP_PLATFORM_API HWND WINAPI GetActiveWindow();
MFP_PLATFORM_API HWND WINAPI SetActiveWindow(HWND window);
// Returns the window that had the focus, with the focus messages sent before it returns; their
// handlers may already have moved the focus on.
MFP_PLATFORM_API HWND WINAPI SetFocus(HWND window);
MFP_PLATFORM_API HWND WINAPI GetFocus();
MFP_PLATFORM_API HWND WINAPI SetCapture(HWND window);
MFP_PLATFORM_API BOOL WINAPI ReleaseCapture();
MFP_PLATFORM_API HWND WINAPI GetCapture();
// A key that is down gives a negative result, and the lowest bit is the toggle state, so test with
// < 0. It reflects the messages the thread has taken so far, unlike GetAsyncKeyState.
MFP_PLATFORM_API SHORT WINAPI GetKeyState(int key);
MFP_PLATFORM_API SHORT WINAPI GetAsyncKeyState(int key);
MFP_PLATFORM_API BOOL WINAPI GetCursorPos(LPPOINT point);
MFP_PLATFORM_API BOOL WINAPI MessageBeep(UINT type);
MFP_PLATFORM_API BOOL WINAPI FlashWindow(HWND window, BOOL invert);

// ---- Messages ----
// SendMessage runs the window procedure on the thread that owns the window:
// at once on that thread, else while the sender waits and handles the
// messages sent to it. A window of another process answers within the
// desktop's time-out (10 seconds of the platform clock); a dead window or
// a hung one gives 0 instead of blocking.
MFP_PLATFORM_API LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The cross-thread test follows one nested send: 20 goes to the other thread, whose procedure
// sends it back to the first window, which answers 40; the other adds 1, and the sender gets 41.
MFP_PLATFORM_API LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The result of the procedure comes through the pointer, while the return value tells whether an
// answer came at all. The two must not be mixed up, as 0 is a fair answer from a procedure.
MFP_PLATFORM_API LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                    UINT flags, UINT timeout, PDWORD_PTR result);
MFP_PLATFORM_API LRESULT WINAPI SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                                    UINT flags, UINT timeout, PDWORD_PTR result);
// Runs the procedure at once on the window's own thread; for other threads
// and processes it returns at once and the message is handled in order with
// the sent ones.
MFP_PLATFORM_API BOOL WINAPI SendNotifyMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
MFP_PLATFORM_API BOOL WINAPI SendNotifyMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
MFP_PLATFORM_API BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Returns before the message is handled, so pointers to the caller's memory would be stale by
// then. TRUE means that it was queued, not that anyone acted on it.
MFP_PLATFORM_API BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Arrives with a null hwnd, so DispatchMessage has no procedure to call and the thread's own loop
// must look at it. A modal loop inside a dialog or message box would pass it over.
MFP_PLATFORM_API BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
MFP_PLATFORM_API BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Leaves the exit code for WM_QUIT's wParam: 7 in the test. The thread goes on running, and it is
// for its message loop to end.
MFP_PLATFORM_API void WINAPI PostQuitMessage(int exitCode);
MFP_PLATFORM_API BOOL WINAPI GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
// Returns 0 for WM_QUIT and -1 for an error such as a bad window, so a loop that tests for nonzero
// goes on after an error. Filters of 0 and 0 let everything through.
MFP_PLATFORM_API BOOL WINAPI GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
MFP_PLATFORM_API BOOL WINAPI PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// Returns at once, with FALSE when nothing matches. Filters pick past earlier messages: the queue
// test takes WM_USER + 2 while WM_USER + 1 still waits before it.
MFP_PLATFORM_API BOOL WINAPI PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// Posts a WM_CHAR for a key that makes a character and leaves msg itself alone, so it belongs
// before DispatchMessage in the loop.
MFP_PLATFORM_API BOOL WINAPI TranslateMessage(const MSG* msg);
MFP_PLATFORM_API LRESULT WINAPI DispatchMessageA(const MSG* msg);
MFP_PLATFORM_API LRESULT WINAPI DispatchMessageW(const MSG* msg);
MFP_PLATFORM_API BOOL WINAPI WaitMessage();
MFP_PLATFORM_API DWORD WINAPI GetQueueStatus(UINT flags);
// Input is reported as the index after the last handle: with two handles the result is
// WAIT_OBJECT_0 + 2. The thread should then empty its queue before waiting again, as messages
// already seen do not end a new wait.
MFP_PLATFORM_API DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                                        DWORD milliseconds, DWORD wakeMask);
// Waits until the program's first thread with windows waits for input, or
// the time-out passes (WAIT_TIMEOUT), or the process ends (WAIT_FAILED).
MFP_PLATFORM_API DWORD WINAPI WaitForInputIdle(HANDLE process, DWORD milliseconds);
MFP_PLATFORM_API BOOL WINAPI InSendMessage();
MFP_PLATFORM_API DWORD WINAPI GetMessageTime();
MFP_PLATFORM_API DWORD WINAPI GetMessagePos();
// Numbers from 0xC000 to 0xFFFF, the same for one name in every process of
// the machine; 0xC120 (the print status window's fixed message) is never
// handed out.
MFP_PLATFORM_API UINT WINAPI RegisterWindowMessageA(LPCSTR name);
// Shares its names with the A form and ignores case: the test gets one number for "Alpha" and
// u"ALPHA". After 0x130 further names the last number is 0x131 above the first, since 0xC120 was
// passed over.
MFP_PLATFORM_API UINT WINAPI RegisterWindowMessageW(LPCWSTR name);
// Converts text messages when proc expects the other character set, which a direct call through
// the pointer would not do. The A or W says which form the caller's own arguments have.
MFP_PLATFORM_API LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam);
MFP_PLATFORM_API LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam);
MFP_PLATFORM_API LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A procedure hands on what it does not handle itself. In the queue test this default validates
// the window on WM_PAINT, so no second one follows.
MFP_PLATFORM_API LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Painting ----
// A window DC draws on the top-level window's backing bitmap with the
// window's client origin and clip (platform/gdi/gdi.h draws on it).
MFP_PLATFORM_API HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint);
// Pairs with BeginPaint and releases its device context, so ReleaseDC is not for that one; GetDC
// and GetWindowDC contexts go back through ReleaseDC.
MFP_PLATFORM_API BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
MFP_PLATFORM_API HDC WINAPI GetDC(HWND window);
MFP_PLATFORM_API HDC WINAPI GetWindowDC(HWND window);
MFP_PLATFORM_API int WINAPI ReleaseDC(HWND window, HDC dc);
// A null rect means the whole client area. Calls add up until the next painting, and the painting
// comes later through WM_PAINT, so invalidating often is cheap.
MFP_PLATFORM_API BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
MFP_PLATFORM_API BOOL WINAPI ValidateRect(HWND window, const RECT* rect);
MFP_PLATFORM_API BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
MFP_PLATFORM_API BOOL WINAPI RedrawWindow(HWND window, const RECT* rect, HRGN region, UINT flags);
MFP_PLATFORM_API BOOL WINAPI DrawIcon(HDC dc, int x, int y, HICON icon);
MFP_PLATFORM_API BOOL WINAPI DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step,
                                        HBRUSH flicker, UINT flags);

// The three-dimensional edges and the focus rectangle of the classic look.
MFP_PLATFORM_API BOOL WINAPI DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags);
MFP_PLATFORM_API BOOL WINAPI DrawFocusRect(HDC dc, const RECT* rect);

// ---- Timers ----
MFP_PLATFORM_API UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
// Takes the id SetTimer returned. The timer test expects TRUE the first time and FALSE the second.
// There a 30000 ms timer is not due for PeekMessage, but GetMessage waits for it on the virtual
// clock.
MFP_PLATFORM_API BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// ---- Dialogs ----
// A template name is MAKEINTRESOURCE(number) of one of the module's
// dialog templates (platform/module/resource.h).
MFP_PLATFORM_API HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc,
                                                LPARAM param);
// Returns at once with a dialog without a loop of its own, so the caller's loop must feed it
// through IsDialogMessage for the keys to work.
MFP_PLATFORM_API HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                                                LPARAM param);
MFP_PLATFORM_API HWND WINAPI CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent,
                                                        DLGPROC proc, LPARAM param);
MFP_PLATFORM_API HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent,
                                                        DLGPROC proc, LPARAM param);
MFP_PLATFORM_API INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc,
                                                LPARAM param);
// Returns when EndDialog is called, with the value given there. A result of -1 reports failure, so
// a dialog procedure should not use it as an answer.
MFP_PLATFORM_API INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC proc,
                                                LPARAM param);
MFP_PLATFORM_API INT_PTR WINAPI DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent,
                                                        DLGPROC proc, LPARAM param);
MFP_PLATFORM_API INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATE dialog, HWND parent,
                                                        DLGPROC proc, LPARAM param);
// Marks the modal dialog as finished; it closes after the dialog procedure has returned, so code
// after this call still runs. A dialog from CreateDialog is closed by DestroyWindow instead.
MFP_PLATFORM_API BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
MFP_PLATFORM_API LRESULT WINAPI DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// For the window procedure of a private dialog class. A DLGPROC must not call it, since it calls
// the DLGPROC in turn; that one returns FALSE for the default handling.
MFP_PLATFORM_API LRESULT WINAPI DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// TRUE means that the message has been dealt with, dispatch included, so the loop must not
// translate or dispatch it again.
MFP_PLATFORM_API BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg);
MFP_PLATFORM_API BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG msg);
MFP_PLATFORM_API UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
MFP_PLATFORM_API UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size);
MFP_PLATFORM_API BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
MFP_PLATFORM_API BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// Returns 0 for text that is not a number as well as for "0"; translated tells the two apart. With
// isSigned the result holds a negative number in an unsigned type and needs a cast.
MFP_PLATFORM_API UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
MFP_PLATFORM_API BOOL WINAPI SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
MFP_PLATFORM_API LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
MFP_PLATFORM_API LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
MFP_PLATFORM_API BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check);
MFP_PLATFORM_API UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
// Clears the buttons from first to last and sets the one named by check, so the ids of a group
// have to be consecutive.
MFP_PLATFORM_API BOOL WINAPI CheckRadioButton(HWND dialog, int first, int last, int check);
MFP_PLATFORM_API HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
MFP_PLATFORM_API HWND WINAPI GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
// Turns dialog units into pixels in place: a quarter of the average character width across and an
// eighth of its height down. With a font 8 wide and 16 high, 50 by 14 units become 100 by 28
// pixels.
MFP_PLATFORM_API BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect);
MFP_PLATFORM_API LONG WINAPI GetDialogBaseUnits();

// ---- Menus ----
MFP_PLATFORM_API HMENU WINAPI CreateMenu();
// For drop-down menus, where CreateMenu makes a bar. Either needs DestroyMenu unless it ends up in
// a window or in another menu, which then takes it along.
MFP_PLATFORM_API HMENU WINAPI CreatePopupMenu();
MFP_PLATFORM_API BOOL WINAPI DestroyMenu(HMENU menu);
MFP_PLATFORM_API BOOL WINAPI IsMenu(HMENU menu);
MFP_PLATFORM_API HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name);
MFP_PLATFORM_API HMENU WINAPI LoadMenuW(HINSTANCE instance, LPCWSTR name);
MFP_PLATFORM_API BOOL WINAPI AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCSTR text);
MFP_PLATFORM_API BOOL WINAPI AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
// The new item goes before the one that position names, read as an id or an index according to
// flags.
MFP_PLATFORM_API BOOL WINAPI InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCSTR text);
MFP_PLATFORM_API BOOL WINAPI InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
MFP_PLATFORM_API BOOL WINAPI ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCSTR text);
MFP_PLATFORM_API BOOL WINAPI ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubmenu, LPCWSTR text);
// Destroys the submenu of a removed popup item as well. RemoveMenu detaches it and leaves it
// usable, so fetch its handle with GetSubMenu beforehand.
MFP_PLATFORM_API BOOL WINAPI DeleteMenu(HMENU menu, UINT position, UINT flags);
MFP_PLATFORM_API BOOL WINAPI RemoveMenu(HMENU menu, UINT position, UINT flags);
MFP_PLATFORM_API HMENU WINAPI GetMenu(HWND window);
// Replaces the bar without destroying the old one, which the caller then has to destroy. The new
// one goes with the window.
MFP_PLATFORM_API BOOL WINAPI SetMenu(HWND window, HMENU menu);
MFP_PLATFORM_API HMENU WINAPI GetSubMenu(HMENU menu, int position);
MFP_PLATFORM_API HMENU WINAPI GetSystemMenu(HWND window, BOOL revert);
MFP_PLATFORM_API int WINAPI GetMenuItemCount(HMENU menu);
// A popup has no id and gives -1 as an unsigned value, which the menu test checks at position 2 of
// the file menu.
MFP_PLATFORM_API UINT WINAPI GetMenuItemID(HMENU menu, int position);
// Cuts to the buffer like GetWindowTextA: "E&xit" in 4 bytes gives "E&x" and 3. By command the
// search goes into submenus, so the test finds item 303 from the bar.
MFP_PLATFORM_API int WINAPI GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags);
MFP_PLATFORM_API int WINAPI GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags);
// A missing item gives -1, which has all bits set and passes any bit test, so check for it first.
// For a popup the high byte of the low word counts its items.
MFP_PLATFORM_API UINT WINAPI GetMenuState(HMENU menu, UINT item, UINT flags);
// Returns the state before the change, or -1 for an item that is not there.
MFP_PLATFORM_API DWORD WINAPI CheckMenuItem(HMENU menu, UINT item, UINT check);
MFP_PLATFORM_API BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable);
MFP_PLATFORM_API BOOL WINAPI DrawMenuBar(HWND window);

// ---- Icons and cursors ----
// An icon of the module's resources (platform/module/resource.h) or a standard
// one (IDI_...).
MFP_PLATFORM_API HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
MFP_PLATFORM_API HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name);
// For icons the program made itself; those from LoadIcon are shared and stay.
MFP_PLATFORM_API BOOL WINAPI DestroyIcon(HICON icon);
MFP_PLATFORM_API HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
MFP_PLATFORM_API HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name);
MFP_PLATFORM_API HCURSOR WINAPI SetCursor(HCURSOR cursor);

// ---- Images ----
#define LR_DEFAULTCOLOR 0x00000000u
// Changes what name means in LoadImage: a path to a file instead of a resource.
#define LR_LOADFROMFILE 0x00000010u
#define LR_DEFAULTSIZE 0x00000040u
#define LR_CREATEDIBSECTION 0x00002000u
// A bitmap file of the Windows tree (IMAGE_BITMAP with LR_LOADFROMFILE;
// `name` is its path) as a DIB section of the file's own format and row
// order; the sizes are not applied. Null with GetLastError for a file that
// cannot be read (its open or read error), one that is not a bitmap the
// platform reads (ERROR_INVALID_DATA), and for any other kind or source of
// image (ERROR_NOT_SUPPORTED). DeleteObject frees it. The handle is a GDI
// object's, so the caller's cast to HBITMAP is an explicit conversion.
MFP_PLATFORM_API HGDIOBJ WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int width, int height,
                                           UINT flags);
MFP_PLATFORM_API HGDIOBJ WINAPI LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int width, int height,
                                           UINT flags);

// ---- Message boxes ----
// Records the box in the machine's transcript and returns the scripted
// answer (platform/machine/control.h), else the box's default button. A null
// caption is "Error". 0 when the flags name no known button set.
MFP_PLATFORM_API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);
MFP_PLATFORM_API int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags);

}  // extern "C"

// ---- Un-suffixed names ----
inline HWND CreateWindowEx(DWORD e, LPCSTR c, LPCSTR n, DWORD s, int x, int y, int w, int h, HWND p, HMENU m,
                           HINSTANCE i, LPVOID a) {
  // These overloads pick A or W by the type of the string arguments, so a call with narrow
  // literals compiles alike with and without UNICODE.
  return CreateWindowExA(e, c, n, s, x, y, w, h, p, m, i, a);
}
inline HWND CreateWindowEx(DWORD e, LPCWSTR c, LPCWSTR n, DWORD s, int x, int y, int w, int h, HWND p, HMENU m,
                           HINSTANCE i, LPVOID a) {
  return CreateWindowExW(e, c, n, s, x, y, w, h, p, m, i, a);
}
// An inline function in place of a macro, so it respects scopes and overloads; it passes 0 as the
// extended style.
inline HWND CreateWindow(LPCSTR c, LPCSTR n, DWORD s, int x, int y, int w, int h, HWND p, HMENU m, HINSTANCE i,
                         LPVOID a) {
  return CreateWindowExA(0, c, n, s, x, y, w, h, p, m, i, a);
}
inline HWND CreateWindow(LPCWSTR c, LPCWSTR n, DWORD s, int x, int y, int w, int h, HWND p, HMENU m, HINSTANCE i,
                         LPVOID a) {
  return CreateWindowExW(0, c, n, s, x, y, w, h, p, m, i, a);
}
inline ATOM RegisterClass(const WNDCLASSA* w) { return RegisterClassA(w); }
inline ATOM RegisterClass(const WNDCLASSW* w) { return RegisterClassW(w); }
inline ATOM RegisterClassEx(const WNDCLASSEXA* w) { return RegisterClassExA(w); }
inline ATOM RegisterClassEx(const WNDCLASSEXW* w) { return RegisterClassExW(w); }
inline BOOL UnregisterClass(LPCSTR n, HINSTANCE i) { return UnregisterClassA(n, i); }
inline BOOL UnregisterClass(LPCWSTR n, HINSTANCE i) { return UnregisterClassW(n, i); }
inline BOOL GetClassInfo(HINSTANCE i, LPCSTR n, WNDCLASSA* w) { return GetClassInfoA(i, n, w); }
inline BOOL GetClassInfo(HINSTANCE i, LPCWSTR n, WNDCLASSW* w) { return GetClassInfoW(i, n, w); }
inline int GetClassName(HWND h, LPSTR b, int n) { return GetClassNameA(h, b, n); }
inline int GetClassName(HWND h, LPWSTR b, int n) { return GetClassNameW(h, b, n); }
inline BOOL SetWindowText(HWND h, LPCSTR t) { return SetWindowTextA(h, t); }
inline BOOL SetWindowText(HWND h, LPCWSTR t) { return SetWindowTextW(h, t); }
inline int GetWindowText(HWND h, LPSTR b, int n) { return GetWindowTextA(h, b, n); }
inline int GetWindowText(HWND h, LPWSTR b, int n) { return GetWindowTextW(h, b, n); }
inline HWND FindWindow(LPCSTR c, LPCSTR n) { return FindWindowA(c, n); }
inline HWND FindWindow(LPCWSTR c, LPCWSTR n) { return FindWindowW(c, n); }
// A literal nullptr as the class matches here exactly, and the type of the title picks the form.
// Two bare nullptr arguments stay ambiguous and need a typed null pointer.
inline HWND FindWindow(std::nullptr_t, LPCSTR n) { return FindWindowA(nullptr, n); }
inline HWND FindWindow(std::nullptr_t, LPCWSTR n) { return FindWindowW(nullptr, n); }
inline HWND FindWindowEx(HWND p, HWND a, LPCSTR c, LPCSTR n) { return FindWindowExA(p, a, c, n); }
inline HWND FindWindowEx(HWND p, HWND a, LPCWSTR c, LPCWSTR n) { return FindWindowExW(p, a, c, n); }
inline BOOL SetProp(HWND h, LPCSTR n, HANDLE d) { return SetPropA(h, n, d); }
inline BOOL SetProp(HWND h, LPCWSTR n, HANDLE d) { return SetPropW(h, n, d); }
inline HANDLE GetProp(HWND h, LPCSTR n) { return GetPropA(h, n); }
inline HANDLE GetProp(HWND h, LPCWSTR n) { return GetPropW(h, n); }
inline HANDLE RemoveProp(HWND h, LPCSTR n) { return RemovePropA(h, n); }
inline HANDLE RemoveProp(HWND h, LPCWSTR n) { return RemovePropW(h, n); }
inline UINT RegisterWindowMessage(LPCSTR n) { return RegisterWindowMessageA(n); }
inline UINT RegisterWindowMessage(LPCWSTR n) { return RegisterWindowMessageW(n); }
inline HWND CreateDialogParam(HINSTANCE i, LPCSTR t, HWND p, DLGPROC d, LPARAM a) {
  return CreateDialogParamA(i, t, p, d, a);
}
inline HWND CreateDialogParam(HINSTANCE i, LPCWSTR t, HWND p, DLGPROC d, LPARAM a) {
  return CreateDialogParamW(i, t, p, d, a);
}
// Passes 0 as the parameter that WM_INITDIALOG receives in lParam; use CreateDialogParam to hand
// the dialog an object.
inline HWND CreateDialog(HINSTANCE i, LPCSTR t, HWND p, DLGPROC d) { return CreateDialogParamA(i, t, p, d, 0); }
inline HWND CreateDialog(HINSTANCE i, LPCWSTR t, HWND p, DLGPROC d) { return CreateDialogParamW(i, t, p, d, 0); }
inline INT_PTR DialogBoxParam(HINSTANCE i, LPCSTR t, HWND p, DLGPROC d, LPARAM a) {
  return DialogBoxParamA(i, t, p, d, a);
}
inline INT_PTR DialogBoxParam(HINSTANCE i, LPCWSTR t, HWND p, DLGPROC d, LPARAM a) {
  return DialogBoxParamW(i, t, p, d, a);
}
inline INT_PTR DialogBox(HINSTANCE i, LPCSTR t, HWND p, DLGPROC d) { return DialogBoxParamA(i, t, p, d, 0); }
inline INT_PTR DialogBox(HINSTANCE i, LPCWSTR t, HWND p, DLGPROC d) { return DialogBoxParamW(i, t, p, d, 0); }
inline UINT GetDlgItemText(HWND d, int id, LPSTR b, int n) { return GetDlgItemTextA(d, id, b, n); }
inline UINT GetDlgItemText(HWND d, int id, LPWSTR b, int n) { return GetDlgItemTextW(d, id, b, n); }
inline BOOL SetDlgItemText(HWND d, int id, LPCSTR t) { return SetDlgItemTextA(d, id, t); }
inline BOOL SetDlgItemText(HWND d, int id, LPCWSTR t) { return SetDlgItemTextW(d, id, t); }
inline HMENU LoadMenu(HINSTANCE i, LPCSTR n) { return LoadMenuA(i, n); }
inline HMENU LoadMenu(HINSTANCE i, LPCWSTR n) { return LoadMenuW(i, n); }
inline BOOL AppendMenu(HMENU m, UINT f, UINT_PTR i, LPCSTR t) { return AppendMenuA(m, f, i, t); }
inline BOOL AppendMenu(HMENU m, UINT f, UINT_PTR i, LPCWSTR t) { return AppendMenuW(m, f, i, t); }
// Separators have no text, and a bare nullptr would fit the narrow and the wide overload equally
// well, which does not compile. With no text to convert, the A form does for both.
inline BOOL AppendMenu(HMENU m, UINT f, UINT_PTR i, std::nullptr_t) { return AppendMenuA(m, f, i, nullptr); }
inline BOOL InsertMenu(HMENU m, UINT p, UINT f, UINT_PTR i, LPCSTR t) { return InsertMenuA(m, p, f, i, t); }
inline BOOL InsertMenu(HMENU m, UINT p, UINT f, UINT_PTR i, LPCWSTR t) { return InsertMenuW(m, p, f, i, t); }
inline BOOL ModifyMenu(HMENU m, UINT p, UINT f, UINT_PTR i, LPCSTR t) { return ModifyMenuA(m, p, f, i, t); }
inline BOOL ModifyMenu(HMENU m, UINT p, UINT f, UINT_PTR i, LPCWSTR t) { return ModifyMenuW(m, p, f, i, t); }
// Settles a bare nullptr text in the same way as the AppendMenu overload.
inline BOOL ModifyMenu(HMENU m, UINT p, UINT f, UINT_PTR i, std::nullptr_t) { return ModifyMenuA(m, p, f, i, nullptr); }
inline int GetMenuString(HMENU m, UINT i, LPSTR b, int n, UINT f) { return GetMenuStringA(m, i, b, n, f); }
inline int GetMenuString(HMENU m, UINT i, LPWSTR b, int n, UINT f) { return GetMenuStringW(m, i, b, n, f); }
inline HICON LoadIcon(HINSTANCE i, LPCSTR n) { return LoadIconA(i, n); }
inline HICON LoadIcon(HINSTANCE i, LPCWSTR n) { return LoadIconW(i, n); }
inline HCURSOR LoadCursor(HINSTANCE i, LPCSTR n) { return LoadCursorA(i, n); }
inline HCURSOR LoadCursor(HINSTANCE i, LPCWSTR n) { return LoadCursorW(i, n); }
inline int MessageBox(HWND o, LPCSTR t, LPCSTR c, UINT f) { return MessageBoxA(o, t, c, f); }
inline int MessageBox(HWND o, LPCWSTR t, LPCWSTR c, UINT f) { return MessageBoxW(o, t, c, f); }

#ifdef UNICODE
using WNDCLASS = WNDCLASSW;
using WNDCLASSEX = WNDCLASSEXW;
using CREATESTRUCT = CREATESTRUCTW;
// Pastes the suffix on, so MFP_USER_AW(SendMessage) becomes SendMessageW. The functions below have
// no string argument to overload on, so the build's UNICODE setting decides; the macro is
// undefined again after the last of them.
#define MFP_USER_AW(name) name##W
#else
using WNDCLASS = WNDCLASSA;
using WNDCLASSEX = WNDCLASSEXA;
using CREATESTRUCT = CREATESTRUCTA;
#define MFP_USER_AW(name) name##A
#endif
using LPCREATESTRUCT = CREATESTRUCT*;
// Text in lParam is a plain number to the compiler, so nothing checks its type: with WM_SETTEXT it
// has to be a TCHAR string, or the call must name the A or W form.
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return MFP_USER_AW(SendMessage)(h, m, w, l); }
inline LRESULT SendMessageTimeout(HWND h, UINT m, WPARAM w, LPARAM l, UINT f, UINT t, PDWORD_PTR r) {
  return MFP_USER_AW(SendMessageTimeout)(h, m, w, l, f, t, r);
}
inline BOOL SendNotifyMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return MFP_USER_AW(SendNotifyMessage)(h, m, w, l); }
inline BOOL PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return MFP_USER_AW(PostMessage)(h, m, w, l); }
inline BOOL PostThreadMessage(DWORD t, UINT m, WPARAM w, LPARAM l) { return MFP_USER_AW(PostThreadMessage)(t, m, w, l); }
inline BOOL GetMessage(LPMSG m, HWND h, UINT a, UINT b) { return MFP_USER_AW(GetMessage)(m, h, a, b); }
inline BOOL PeekMessage(LPMSG m, HWND h, UINT a, UINT b, UINT r) { return MFP_USER_AW(PeekMessage)(m, h, a, b, r); }
inline LRESULT DispatchMessage(const MSG* m) { return MFP_USER_AW(DispatchMessage)(m); }
// Here the form tells what character set the arguments are in, so a subclass procedure must be
// built with the same setting as the code that installed it through SetWindowLongPtr.
inline LRESULT CallWindowProc(WNDPROC p, HWND h, UINT m, WPARAM w, LPARAM l) {
  return MFP_USER_AW(CallWindowProc)(p, h, m, w, l);
}
inline LRESULT DefWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return MFP_USER_AW(DefWindowProc)(h, m, w, l); }
inline LRESULT DefDlgProc(HWND h, UINT m, WPARAM w, LPARAM l) { return MFP_USER_AW(DefDlgProc)(h, m, w, l); }
inline BOOL IsDialogMessage(HWND h, LPMSG m) { return MFP_USER_AW(IsDialogMessage)(h, m); }
inline LONG GetWindowLong(HWND h, int i) { return MFP_USER_AW(GetWindowLong)(h, i); }
inline LONG SetWindowLong(HWND h, int i, LONG v) { return MFP_USER_AW(SetWindowLong)(h, i, v); }
// Use this one for procedures, instances and object pointers; GetWindowLong above is for 32 bit
// values such as the styles.
inline LONG_PTR GetWindowLongPtr(HWND h, int i) { return MFP_USER_AW(GetWindowLongPtr)(h, i); }
inline LONG_PTR SetWindowLongPtr(HWND h, int i, LONG_PTR v) { return MFP_USER_AW(SetWindowLongPtr)(h, i, v); }
inline ULONG_PTR GetClassLongPtr(HWND h, int i) { return MFP_USER_AW(GetClassLongPtr)(h, i); }
inline ULONG_PTR SetClassLongPtr(HWND h, int i, LONG_PTR v) { return MFP_USER_AW(SetClassLongPtr)(h, i, v); }
// Counts without the terminator, so a buffer for GetWindowText needs one character more.
inline int GetWindowTextLength(HWND h) { return MFP_USER_AW(GetWindowTextLength)(h); }
inline LRESULT SendDlgItemMessage(HWND d, int id, UINT m, WPARAM w, LPARAM l) {
  return MFP_USER_AW(SendDlgItemMessage)(d, id, m, w, l);
}
// The template is a structure, not a name, so the arguments give no character set to choose by and
// the build setting decides.
inline HWND CreateDialogIndirectParam(HINSTANCE i, LPCDLGTEMPLATE t, HWND p, DLGPROC d, LPARAM a) {
  return MFP_USER_AW(CreateDialogIndirectParam)(i, t, p, d, a);
}
inline INT_PTR DialogBoxIndirectParam(HINSTANCE i, LPCDLGTEMPLATE t, HWND p, DLGPROC d, LPARAM a) {
  return MFP_USER_AW(DialogBoxIndirectParam)(i, t, p, d, a);
}
#undef MFP_USER_AW
