// The USB driver interface library: building the select-configuration
// request and finding interface descriptors. Descriptors come from the
// device, so every walk checks each descriptor's length against the total.
#include <cstring>

#include "platform/wdm/internal.h"

namespace mfp::wdm {

// Gathers the endpoint descriptors that follow iface in the walk over cfg. iface is matched by
// address, so it must point into the same block, and the returned pointers borrow from cfg and die
// with it.
std::vector<const USB_ENDPOINT_DESCRIPTOR*> InterfaceEndpoints(const USB_CONFIGURATION_DESCRIPTOR* cfg,
                                                               const USB_INTERFACE_DESCRIPTOR* iface) {
  std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
  DescriptorWalk walk{reinterpret_cast<const std::uint8_t*>(cfg), cfg->wTotalLength};
  bool inside = false;
  walk.ForEach([&](const std::uint8_t* d, std::uint8_t length) {
    if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
      // Another interface descriptor, even an alternate setting of the same interface, ends the
      // endpoints that belong to iface.
      if (inside) return false;
      inside = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(d) == iface;
    } else if (inside && d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
      endpoints.push_back(reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(d));
    }
    return true;
  });
  return endpoints;
}

}  // namespace mfp::wdm

using namespace mfp::wdm;

extern "C" {

// Returns the first interface descriptor at or after start that fits every filter, where -1
// matches any value. The result points into cfg. To continue a search, pass an address beyond the
// last match.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR cfg, PVOID start,
                                                              LONG number, LONG alternate, LONG cls, LONG subClass,
                                                              LONG protocol) {
  if (!cfg || cfg->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return nullptr;
  auto* base = reinterpret_cast<const std::uint8_t*>(cfg);
  auto* from = static_cast<const std::uint8_t*>(start);
  PUSB_INTERFACE_DESCRIPTOR found = nullptr;
  // The walk begins at cfg rather than at start so that it steps from descriptor to descriptor;
  // start only filters out the earlier ones.
  DescriptorWalk walk{base, cfg->wTotalLength};
  walk.ForEach([&](const std::uint8_t* d, std::uint8_t length) {
    if (d < from || d[1] != USB_INTERFACE_DESCRIPTOR_TYPE || length < sizeof(USB_INTERFACE_DESCRIPTOR)) return true;
    auto* i = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(d);
    if ((number == -1 || i->bInterfaceNumber == number) && (alternate == -1 || i->bAlternateSetting == alternate) &&
        (cls == -1 || i->bInterfaceClass == cls) && (subClass == -1 || i->bInterfaceSubClass == subClass) &&
        (protocol == -1 || i->bInterfaceProtocol == protocol)) {
      found = const_cast<PUSB_INTERFACE_DESCRIPTOR>(i);
      return false;
    }
    return true;
  });
  return found;
}

// The caller owns the returned pool block. Each failure returns null and leaves *size at zero.
PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR cfg, PUSHORT size) {
  if (size) *size = 0;
  if (!AllocationAllowedAt(FaultSite::ConfigRequest)) return nullptr;
  PUSB_INTERFACE_DESCRIPTOR iface = USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, 0, -1, -1, -1);
  if (!iface) return nullptr;
  auto endpoints = InterfaceEndpoints(cfg, iface);
  std::size_t bytes = SelectConfigurationUrbSize(endpoints.size());
  // Length and *size are 16 bits wide. With 64-bit layouts 2 pipes need 64 + 2 * 24 = 112 bytes,
  // while 2728 pipes need 65536 and are refused.
  if (bytes > 0xFFFF) return nullptr;
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, bytes, PoolTag("USBD")));
  if (!urb) return nullptr;
  // Handles, class codes and endpoint details are not filled in below, so they go out as zero.
  std::memset(urb, 0, bytes);
  auto& select = urb->UrbSelectConfiguration;
  select.Hdr.Length = static_cast<USHORT>(bytes);
  select.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  select.ConfigurationDescriptor = cfg;
  USBD_INTERFACE_INFORMATION& info = select.Interface;
  info.Length = static_cast<USHORT>(UsbdInterfaceInformationSize(endpoints.size()));
  info.InterfaceNumber = iface->bInterfaceNumber;
  info.AlternateSetting = iface->bAlternateSetting;
  info.NumberOfPipes = static_cast<ULONG>(endpoints.size());
  for (std::size_t i = 0; i < endpoints.size(); ++i) info.Pipes[i].MaximumTransferSize = 4096;
  if (size) *size = static_cast<USHORT>(bytes);
  return urb;
}

}  // extern "C"
