// The image-acquisition protocol's types as the data source, its protocol
// class and the applications that drive it exchange them: fixed records
// with 2-byte packing, 8-bit texts in 34-byte fields, and the codes this
// system uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/wintypes.h"

using TW_INT8 = std::int8_t;
using TW_INT16 = std::int16_t;
using TW_INT32 = std::int32_t;
using TW_UINT8 = std::uint8_t;
using TW_UINT16 = std::uint16_t;
using TW_UINT32 = std::uint32_t;
using TW_BOOL = std::uint16_t;
using TW_MEMREF = void*;
using TW_HANDLE = HGLOBAL;  // a 32-bit global-memory handle, as records hold it
using TW_STR32 = char[34];
using TW_STR255 = char[256];

#pragma pack(push, 2)
// A fixed-point number: Whole + Frac / 65536. Frac only adds, so negative values round Whole down:
// 2.5 is {2, 0x8000}, and -1.25 is {-2, 0xC000}, that is -2 + 0.75.
struct TW_FIX32 {
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

// Four 2-byte fields and a 34-byte text give 42 bytes, a size that is not a multiple of 4 and so
// shifts what follows it in TW_IDENTITY.
struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

// Names an application or a source in every call. Id is given by the source manager on opening;
// the test source is also looked up by its ProductName, so that text has to match exactly.
struct TW_IDENTITY {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  // Room for 33 characters and the terminating zero.
  TW_STR32 ProductName;
};

// Edges, not a size: the width is Right - Left and the height Bottom - Top, in the unit that
// ICAP_UNITS selects.
struct TW_FRAME {
  TW_FIX32 Left;
  TW_FIX32 Top;
  TW_FIX32 Right;
  TW_FIX32 Bottom;
};

struct TW_IMAGELAYOUT {
  TW_FRAME Frame;
  TW_UINT32 DocumentNumber;
  TW_UINT32 PageNumber;
  TW_UINT32 FrameNumber;
};

// Describes the picture about to be transferred. For 8-bit RGB, SamplesPerPixel is 3, the first
// three BitsPerSample are 8 and BitsPerPixel is 24.
struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};
#pragma pack(pop)

// These records pass between separately built modules that find fields by offset, so a changed
// size must stop the build.
static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_VERSION) == 42);
static_assert(sizeof(TW_IDENTITY) == 156);
// Packing matters here: 4 + 42 puts ProtocolMajor at 46 and SupportedGroups at 50. With natural
// alignment SupportedGroups would move to 52 and take the texts after it along.
static_assert(offsetof(TW_IDENTITY, ProtocolMajor) == 46 && offsetof(TW_IDENTITY, SupportedGroups) == 50 &&
              offsetof(TW_IDENTITY, Manufacturer) == 54 && offsetof(TW_IDENTITY, ProductFamily) == 88 &&
              offsetof(TW_IDENTITY, ProductName) == 122);
static_assert(sizeof(TW_FRAME) == 16);
static_assert(sizeof(TW_IMAGELAYOUT) == 28);
static_assert(sizeof(TW_IMAGEINFO) == 42);

using pTW_IDENTITY = TW_IDENTITY*;

// Data groups.
constexpr TW_UINT32 DG_CONTROL = 0x0001;
// Groups are single bits, so SupportedGroups can hold several: control and image together are 3.
constexpr TW_UINT32 DG_IMAGE = 0x0002;
// Data argument types.
constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
constexpr TW_UINT16 DAT_EVENT = 0x0002;
constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;
constexpr TW_UINT16 DAT_STATUS = 0x0008;
constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
// The image arguments have 0x01 in the high byte; the control arguments stay below 0x0100.
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;
constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;
constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;
constexpr TW_UINT16 DAT_PARENT = 0x0004;
// Messages.
constexpr TW_UINT16 MSG_GET = 0x0001;
constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
// Starts a walk over the sources that MSG_GETNEXT continues until TWRC_ENDOFLIST.
constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
constexpr TW_UINT16 MSG_SET = 0x0006;
constexpr TW_UINT16 MSG_RESET = 0x0007;
constexpr TW_UINT16 MSG_QUERYSUPPORT = 0x0008;
// Sent by the source to the application; it arrives in TW_EVENT::TWMessage.
constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
// Used with DAT_PARENT, the data being a pointer to the parent window's handle. It must succeed
// before sources can be listed or opened.
constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
// Used with DAT_IDENTITY; an empty ProductName asks for the default source.
constexpr TW_UINT16 MSG_OPENDS = 0x0401;
constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
constexpr TW_UINT16 MSG_ENDXFER = 0x0701;
constexpr TW_UINT16 MSG_NULL = 0x0000;
// Return codes.
constexpr TW_UINT16 TWRC_SUCCESS = 0;
// Says only that the call failed; the reason is a condition code, fetched with DAT_STATUS and
// MSG_GET.
constexpr TW_UINT16 TWRC_FAILURE = 1;
constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
constexpr TW_UINT16 TWRC_CANCEL = 3;
// The answer to MSG_PROCESSEVENT when the message belonged to the source, so the application must
// not dispatch it too. With TWRC_NOTDSEVENT the application handles it as usual.
constexpr TW_UINT16 TWRC_DSEVENT = 4;
constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
// A transfer's last piece is complete; a memory transfer returns TWRC_SUCCESS for the strips
// before it.
constexpr TW_UINT16 TWRC_XFERDONE = 6;
constexpr TW_UINT16 TWRC_ENDOFLIST = 7;
// Condition codes.
constexpr TW_UINT16 TWCC_SUCCESS = 0;
constexpr TW_UINT16 TWCC_BUMMER = 1;
constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
constexpr TW_UINT16 TWCC_NODS = 3;
constexpr TW_UINT16 TWCC_MAXCONNECTIONS = 4;
constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;
constexpr TW_UINT16 TWCC_BADCAP = 6;
constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
constexpr TW_UINT16 TWCC_BADVALUE = 10;
// The call came in the wrong state, such as MSG_GETFIRST before MSG_OPENDSM.
constexpr TW_UINT16 TWCC_SEQERROR = 11;
constexpr TW_UINT16 TWCC_BADDEST = 12;

#pragma pack(push, 2)
// A capability triplet's record: the container lives in global memory
// that the side which fills it allocates and the application frees.
struct TW_CAPABILITY {
  TW_UINT16 Cap;
  // One of the TWON_ codes; it decides which container record to read behind hContainer.
  TW_UINT16 ConType;
  // The record is 2 + 2 + 4 = 8 bytes only while the handle takes 4 bytes. It is a handle, not a
  // pointer, and must be locked before use.
  TW_HANDLE hContainer;
};
// Item is 32 bits wide whatever ItemType says. A TW_FIX32 is stored as its bit pattern: 2.5 reads
// as 0x80000002 on a little-endian machine, with Whole in the low half.
struct TW_ONEVALUE {
  TW_UINT16 ItemType;
  TW_UINT32 Item;
};
// Stands for all values from MinValue to MaxValue in steps of StepSize: 100 to 600 by 100 is six
// values. DefaultValue and CurrentValue are values, not positions.
struct TW_RANGE {
  TW_UINT16 ItemType;
  TW_UINT32 MinValue;
  TW_UINT32 MaxValue;
  TW_UINT32 StepSize;
  TW_UINT32 DefaultValue;
  TW_UINT32 CurrentValue;
};
// Followed by NumItems items of ItemType.
struct TW_ENUMERATION {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  // A zero-based position among the items, unlike the value in TW_RANGE. The items start at byte
  // 14, so item 2 of a TWTY_UINT16 list is at 14 + 2 * 2 = 18.
  TW_UINT32 CurrentIndex;
  TW_UINT32 DefaultIndex;
};
// Followed by NumItems items of ItemType.
struct TW_ARRAY {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
};
struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  HWND hParent;
};
struct TW_PENDINGXFERS {
  TW_UINT16 Count;  // 0xFFFF: more to come, number unknown
  TW_UINT32 EOJ;
};
// Holds a real pointer, so its size follows the platform's pointer size and no assertion fixes it.
struct TW_EVENT {
  TW_MEMREF pEvent;  // the application's window message (MSG*)
  TW_UINT16 TWMessage;
};
struct TW_SETUPMEMXFER {
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
};
// Flags says who owns the buffer and whether TheMem is a pointer or a handle, so check it before
// using TheMem.
struct TW_MEMORY {
  TW_UINT32 Flags;
  TW_UINT32 Length;
  TW_MEMREF TheMem;
};
// Describes one strip or tile of a memory transfer. Rows may be fewer than the buffer could hold,
// so step by BytesPerRow and trust BytesWritten for the amount.
struct TW_IMAGEMEMXFER {
  TW_UINT16 Compression;
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
};
#pragma pack(pop)
static_assert(sizeof(TW_CAPABILITY) == 8);
static_assert(sizeof(TW_ONEVALUE) == 6);
static_assert(sizeof(TW_RANGE) == 22);
static_assert(sizeof(TW_ENUMERATION) == 14);
static_assert(sizeof(TW_ARRAY) == 6);
static_assert(sizeof(TW_USERINTERFACE) == 8);
static_assert(sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_SETUPMEMXFER) == 12);
// 2 + 5 * 4 = 22 and 22 + 4 = 26. Only offsets are checked, because Memory ends in a pointer.
static_assert(offsetof(TW_IMAGEMEMXFER, BytesWritten) == 22 && offsetof(TW_IMAGEMEMXFER, Memory) == 26);

// Container types.
constexpr TW_UINT16 TWON_ARRAY = 3;
constexpr TW_UINT16 TWON_ENUMERATION = 4;
constexpr TW_UINT16 TWON_ONEVALUE = 5;
constexpr TW_UINT16 TWON_RANGE = 6;
constexpr TW_UINT16 TWON_DONTCARE16 = 0xFFFF;
// What QUERYSUPPORT reports a capability answers to.
constexpr TW_INT32 TWQC_GET = 0x0001;
// Bits to be combined: a capability that can be read and set reports at least 3, one answering all
// five reports 0x1F.
constexpr TW_INT32 TWQC_SET = 0x0002;
constexpr TW_INT32 TWQC_GETDEFAULT = 0x0004;
constexpr TW_INT32 TWQC_GETCURRENT = 0x0008;
constexpr TW_INT32 TWQC_RESET = 0x0010;
// Memory flags of a memory transfer's buffer.
constexpr TW_UINT32 TWMF_APPOWNS = 0x0001;
// Combines with an owner flag: a plain pointer owned by the application is 0x0009.
constexpr TW_UINT32 TWMF_POINTER = 0x0008;
// Compression.
constexpr TW_UINT16 TWCP_NONE = 0;
// Transfer mechanisms.
constexpr TW_UINT16 TWSX_NATIVE = 0;
constexpr TW_UINT16 TWSX_MEMORY = 2;
// Units.
constexpr TW_UINT16 TWUN_INCHES = 0;
// Light paths.
constexpr TW_UINT16 TWLP_REFLECTIVE = 0;
constexpr TW_UINT16 TWLP_TRANSMISSIVE = 1;
// Capabilities.
constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
constexpr TW_UINT16 ICAP_UNITS = 0x0102;
constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;
constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;
constexpr TW_UINT16 CAP_FEEDERLOADED = 0x1003;
constexpr TW_UINT16 CAP_SUPPORTEDCAPS = 0x1005;
constexpr TW_UINT16 CAP_AUTOFEED = 0x1007;
constexpr TW_UINT16 CAP_CLEARPAGE = 0x1008;
constexpr TW_UINT16 CAP_INDICATORS = 0x100B;
constexpr TW_UINT16 CAP_UICONTROLLABLE = 0x100E;
constexpr TW_UINT16 CAP_DEVICEONLINE = 0x100F;
constexpr TW_UINT16 ICAP_BRIGHTNESS = 0x1101;
constexpr TW_UINT16 ICAP_CONTRAST = 0x1103;
constexpr TW_UINT16 ICAP_GAMMA = 0x1108;
constexpr TW_UINT16 ICAP_HIGHLIGHT = 0x110A;
constexpr TW_UINT16 ICAP_PHYSICALWIDTH = 0x1111;
constexpr TW_UINT16 ICAP_PHYSICALHEIGHT = 0x1112;
constexpr TW_UINT16 ICAP_SHADOW = 0x1113;
constexpr TW_UINT16 ICAP_XNATIVERESOLUTION = 0x1116;
constexpr TW_UINT16 ICAP_YNATIVERESOLUTION = 0x1117;
constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;
constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;
constexpr TW_UINT16 ICAP_BITORDER = 0x111C;
constexpr TW_UINT16 ICAP_LIGHTPATH = 0x111E;
constexpr TW_UINT16 ICAP_PIXELFLAVOR = 0x111F;
constexpr TW_UINT16 ICAP_PLANARCHUNKY = 0x1120;
constexpr TW_UINT16 ICAP_SUPPORTEDSIZES = 0x1122;
constexpr TW_UINT16 ICAP_THRESHOLD = 0x1123;
constexpr TW_UINT16 ICAP_XSCALING = 0x1124;
constexpr TW_UINT16 ICAP_YSCALING = 0x1125;
constexpr TW_UINT16 ICAP_BITDEPTH = 0x112B;
constexpr TW_UINT16 ICAP_BITDEPTHREDUCTION = 0x112C;
// Codes from here up are left to each manufacturer's own capabilities.
constexpr TW_UINT16 CAP_CUSTOMBASE = 0x8000;
#pragma pack(push, 2)
// The answer to DAT_STATUS. It carries the reason for a TWRC_FAILURE and is not itself a return
// code.
struct TW_STATUS {
  TW_UINT16 ConditionCode;
  TW_UINT16 Reserved;
};
#pragma pack(pop)
static_assert(sizeof(TW_STATUS) == 4);
// Pixel types.
constexpr TW_UINT16 TWPT_BW = 0;
constexpr TW_UINT16 TWPT_GRAY = 1;
constexpr TW_UINT16 TWPT_RGB = 2;
// Pixel flavours: which value is black.
constexpr TW_UINT16 TWPF_CHOCOLATE = 0;  // 0 is black
constexpr TW_UINT16 TWPF_VANILLA = 1;    // 0 is white
// Item types.
constexpr TW_UINT16 TWTY_INT8 = 0;
constexpr TW_UINT16 TWTY_INT16 = 1;
constexpr TW_UINT16 TWTY_INT32 = 2;
constexpr TW_UINT16 TWTY_UINT8 = 3;
constexpr TW_UINT16 TWTY_UINT16 = 4;
constexpr TW_UINT16 TWTY_UINT32 = 5;
constexpr TW_UINT16 TWTY_BOOL = 6;
constexpr TW_UINT16 TWTY_FIX32 = 7;
// A frame takes 16 bytes, more than the 4 of TW_ONEVALUE::Item.
constexpr TW_UINT16 TWTY_FRAME = 8;
// Languages.
constexpr TW_UINT16 TWLG_USA = 13;

// The source manager's and a data source's entry.
using DSMENTRYPROC = TW_UINT16(WINAPI*)(TW_IDENTITY* origin, TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat,
                                        TW_UINT16 msg, TW_MEMREF data);
using DSENTRYPROC = TW_UINT16(WINAPI*)(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                                       TW_MEMREF data);
