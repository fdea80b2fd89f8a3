// A rack in one file: the ports, the devices on each, their pages and the
// labels of each port, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/Exposition.h"
#include "serve/ServeConfig.h"

namespace {

// Feeds YAML text to ParseServeConfig and checks both outcomes: a list of ports on success, or an
// empty result with a reason in the error string. Device addresses are read as hex in either case,
// and a port that names no devices gets the single address AA. A table of refused documents then
// pins a piece of each error message. The last test leaves parsing aside and hands snapshots
// straight to RenderMetrics, where a device picks up the labels of the port whose name stands
// first in its key.
TEST(ServeConfig, EachPortHasItsOwnDevicesPagesAndLabels) {
  std::string error;
  const auto ports = ParseServeConfig(
      "ports:\n"
      "  - port: /dev/ttyUSB0\n"
      "    devices: [B0, b2]\n"
      "    page: all\n"
      "    labels: {rack: r12, slot: \"3\"}\n"
      "  - port: i2c:3\n"
      "    page: 1\n",
      error);
  ASSERT_TRUE(ports) << error;
  ASSERT_EQ(ports->size(), 2u);
  EXPECT_EQ((*ports)[0].name, "/dev/ttyUSB0");
  EXPECT_EQ((*ports)[0].addresses, (std::vector<std::uint8_t>{0xB0, 0xB2}));
  EXPECT_TRUE((*ports)[0].allPages);
  EXPECT_EQ((*ports)[0].labels, (std::vector<std::pair<std::string, std::string>>{{"rack", "r12"}, {"slot", "3"}}));
  EXPECT_EQ((*ports)[1].addresses, (std::vector<std::uint8_t>{0xAA}));  // the default device
  EXPECT_EQ((*ports)[1].page.value_or(0), 1);
  EXPECT_FALSE((*ports)[1].allPages);
}

TEST(ServeConfig, RefusesWhatWouldBeIgnoredOrBreakTheExposition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The expected texts are fragments, so the wording around them may change, but a path such as
  // ports[0].colour has to stay: it tells the user which entry to correct.
  const Case cases[] = {
      {"ports: []\n", "no ports"},
      {"scrape: 1\n", "scrape is not supported"},
      {"ports:\n  - devices: [B0]\n", "has no port"},
      {"ports:\n  - port: a\n    colour: x\n", "ports[0].colour is not supported"},
      {"ports:\n  - port: a\n    model: Big Supply\n", "ports[0].model must be a model's name"},
      {"ports:\n  - port: a\n    devices: [B1]\n", "bad address"},
      {"ports:\n  - port: a\n    devices: [B0, B0]\n", "named twice"},
      {"ports:\n  - port: a\n    devices: []\n", "list of addresses"},
      {"ports:\n  - port: a\n    page: 255\n", "0 to 254 or all"},
      {"ports:\n  - port: a\n  - port: a\n", "the port a is named twice"},
      {"ports:\n  - port: a\n    labels: {address: x}\n", "the exporter's own"},
      {"ports:\n  - port: a\n    labels: {mfr_model: x}\n", "the exporter's own"},
      {"ports:\n  - port: a\n    labels: {__name__: x}\n", "bad label name"},
      {"ports:\n  - port: a\n    labels: {2rack: x}\n", "bad label name"},
      {"ports:\n  - port: a\n    labels: {rack: [1, 2]}\n", "must be a text"},
      {"ports: [unclosed\n", "not YAML"},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so that a message left by the case before cannot satisfy the
    // search below.
    std::string error;
    EXPECT_FALSE(ParseServeConfig(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave: " << error;
  }
}

// A port's labels stand on its own series and its devices', escaped.
TEST(ServeConfig, PortLabelsStandOnEverySeriesOfThePort) {
  const std::vector<PortSnapshot> ports{{"a", true, {{"rack", "r\"1"}}}, {"b", false, {}}};
  std::vector<DeviceSnapshot> devices(2);
  // Just the keys are filled in, so both devices render as pmbus_up 0 although port a itself is
  // up.
  devices[0].key = {"a", 0xB0, "0"};
  devices[1].key = {"b", 0xB0, "0"};
  const std::string text = RenderMetrics(devices, ports, ExpositionFormat::Text);
  EXPECT_NE(text.find("pmbus_port_up{port=\"a\",rack=\"r\\\"1\"} 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pmbus_port_up{port=\"b\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("pmbus_up{port=\"a\",rack=\"r\\\"1\",address=\"B0\",page=\"0\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("pmbus_up{port=\"b\",address=\"B0\",page=\"0\"} 0\n"), std::string::npos);
}

}  // namespace
