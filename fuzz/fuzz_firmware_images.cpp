// Firmware image files as they may be found beside the program: the serial image checks (header, records, record
// checksums) and the Ethernet image checks.

#include "ethernet/ethernet_image.h"
#include "upload/firmware_image.h"

using namespace strovane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const FirmwareImage::LoadResult serial = FirmwareImage::fromBytes(bytes);
  if (serial.image)
    for (qsizetype i = 0; i < serial.image->recordCount(); ++i)
      (void)serial.image->block(i);
  (void)EthernetImage::check(bytes);
  return 0;
}
