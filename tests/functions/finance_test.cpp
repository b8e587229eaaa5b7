// The time-value-of-money functions and CONVERT.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../calc/eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

// Money paid out is negative, so paying 100 ten times at rate 0 grows to +1000. Rate 0 needs its
// own straight-line form, because the usual one divides by the rate. Rate -1 makes the growth
// factor zero, and a negative power of it, or a division by it, gives #DIV/0!.
TEST(Finance, Annuities) {
  Book b;
  b.set("A2", num(3));
  // NPER(0.01,-5,1000) has no answer: the first period's interest is 10, so payments of 5 never
  // clear the debt. With several errors, the first argument's is returned, and a result too large
  // for a double is #NUM!.
  expect_scalars(b, {
      {"FV(0,10,-100)", "1000"}, {"PV(0,12,-100)", "1200"}, {"PMT(0.01,0,1000)", "#NUM!"},
      {"PMT(0,10,1000)", "-100"}, {"NPER(0,0,1000)", "#NUM!"}, {"NPER(0,-100,1000)", "10"},
      {"NPER(0.01,-5,1000)", "#NUM!"}, {"FV(0.05,10,-100,\"x\")", "#VALUE!"}, {"FV(#N/A,#DIV/0!,1)", "#N/A"},
      {"FV(1,2)", "#VALUE!"}, {"FV(1,2,3,4,5,6)", "#VALUE!"}, {"FV(0.05,10,-100,,\"x\")", "#VALUE!"},
      {"FV(-1,-2,1)", "#DIV/0!"}, {"PV(-1,-2,1)", "#DIV/0!"}, {"PV(-1,10,100)", "#DIV/0!"}, {"PMT(-1,-2,1)", "#DIV/0!"},
      {"FV(1E10,1E10,1)", "#NUM!"}, {"NPER(0.01,0,0)", "#NUM!"},
  });
  // Powers and logarithms may differ in the last digits, hence the tolerance. Any nonzero payment
  // type means the start of the period: 2 gives the same as 1, which is 1.05 times the plain
  // result. An empty cell as the present value counts as 0.
  expect_near(b, 1e-12, {
      {"FV(0.05,10,-100)", 1257.789253554884}, {"FV(0.05,10,-100,0,1)", 1320.6787162326284},
      {"FV(0.05,10,-100,,2)", 1320.6787162326284}, {"FV(0.05,10,-100,A1)", 1257.789253554884},
      {"PV(0.01,12,-100)", 1125.5077473484637}, {"PMT(0.01,12,1000)", -88.84878867834166},
      {"NPER(0.01,-100,1000)", 10.58864445942323}, {"NPER(0.01,100,1000)", -9.578594039813161},
      {"PMT(0.01,12,1000,0,1)", -87.96909770132838}, {"PV(0.01,12,-100,A2,TRUE)", 1134.1004771461526},
  });
}

// The first amount is already discounted by one period. Text in a referenced cell is skipped and
// uses up no period: B1:B3 holds 100, the text "200" and 200, and the last is divided by 1.21, not
// 1.331. Text and booleans written as arguments do count, "100" as 100 and TRUE as 1.
TEST(Finance, NetPresentValue) {
  Book b;
  b.set("B1", num(100)).set("B2", txt("200")).set("B3", num(200)).set("C1", err(ErrorCode::NA));
  expect_scalars(b, {
      {"NPV(-1,100)", "#NUM!"}, {"NPV(0.1)", "#VALUE!"}, {"NPV(0.1,\"a\")", "#VALUE!"},
      {"NPV(0.1,A1:A3)", "0"}, {"NPV(0.1,B1:C1)", "#N/A"}, {"NPV(#DIV/0!,C1)", "#DIV/0!"},
  });
  expect_near(b, 1e-12, {{"NPV(0.1,100,200)", 100 / 1.1 + 200 / 1.21}, {"NPV(0.1,B1:B3)", 100 / 1.1 + 200 / 1.21},
           {"NPV(0.1,\"100\",TRUE)", 100 / 1.1 + 1 / 1.21}});
}

TEST(Convert, Units) {
  Book b;
  b.set("A1", txt("m")).set("A2", num(5));
  expect_scalars(b, {
      {"CONVERT(1,\"mi\",\"m\")", "1609.344"}, {"CONVERT(1,\"km\",\"m\")", "1000"},
      {"CONVERT(1,\"m\",\"mm\")", "1000"}, {"CONVERT(1,\"day\",\"hr\")", "24"},
      {"CONVERT(1,\"yr\",\"day\")", "365.25"}, {"CONVERT(2,\"gal\",\"L\")", "7.570823568"},
      {"CONVERT(100,\"C\",\"F\")", "212"}, {"CONVERT(0,\"K\",\"C\")", "-273.15"},
      {"CONVERT(50,\"fah\",\"kel\")", "283.15"}, {"CONVERT(1,\"m\",\"g\")", "#N/A"},
      {"CONVERT(1,\"mC\",\"C\")", "#N/A"}, {"CONVERT(1,\"M\",\"m\")", "#N/A"}, {"CONVERT(1,\"dam\",\"m\")", "10"},
      {"CONVERT(1,\"FT\",\"m\")", "#N/A"}, {"CONVERT(1,\"L\",\"l\")", "1"}, {"CONVERT(#N/A,\"m\",\"ft\")", "#N/A"},
      {"CONVERT(1,#DIV/0!,#NUM!)", "#DIV/0!"}, {"CONVERT(1,\"m\",#NUM!)", "#NUM!"},
      {"CONVERT(1,\"eg\",\"g\")", "10"}, {"CONVERT(1,\"mkm\",\"m\")", "#N/A"}, {"CONVERT(1,\"min\",\"s\")", "60"},
      {"CONVERT(1,\"Nmi\",\"m\")", "1852"}, {"CONVERT(1,\"pt\",\"us_pt\")", "1"}, {"CONVERT(1,\"m\")", "#VALUE!"},
      {"CONVERT(A2,A1,\"cm\")", "500"}, {"CONVERT(1,\"\",\"m\")", "#N/A"}, {"CONVERT(1,TRUE,\"m\")", "#N/A"},
      {"CONVERT(1E300,\"Ym\",\"ym\")", "#NUM!"}, {"CONVERT(\"2\",\"m\",\"cm\")", "200"},
  });
  // "pica" and "Pica" differ only in case, yet one is a sixth of an inch and the other a 72nd.
  expect_near(b, 1e-12, {{"CONVERT(1,\"sg\",\"g\")", 14593.902937206363}, {"CONVERT(1,\"pica\",\"in\")", 1.0 / 6},
           {"CONVERT(72,\"Pica\",\"in\")", 1}, {"CONVERT(1,\"ozm\",\"lbm\")", 1.0 / 16}});
}

// The application's table: every kind, the units that take a prefix (squared and cubed for square
// and cubic units), binary prefixes on bits and bytes alone, and #N/A across kinds.
TEST(Convert, TheApplicationsUnits) {
  const Book b;
  // A prefix is raised with its unit: "km2" is 1000 squared, a million, and "Mm3" is a million
  // cubed, 1E18. "Mar" is an area whose name carries no power, so its prefix applies once: 1E6
  // times 100 square metres. Binary prefixes respect case too, so "Kibyte" fails where "kibyte"
  // gives 1024.
  expect_scalars(b, {
      {"CONVERT(1,\"ms\",\"s\")", "0.001"}, {"CONVERT(1,\"ksec\",\"s\")", "1000"},
      {"CONVERT(1,\"kyr\",\"yr\")", "#N/A"}, {"CONVERT(1,\"kibyte\",\"byte\")", "1024"},
      {"CONVERT(1,\"Kibyte\",\"byte\")", "#N/A"}, {"CONVERT(1,\"Gibit\",\"bit\")", "1073741824"},
      {"CONVERT(1,\"kim\",\"m\")", "#N/A"}, {"CONVERT(1,\"byte\",\"bit\")", "8"},
      {"CONVERT(1,\"dal\",\"l\")", "10"}, {"CONVERT(1,\"km/h\",\"m/h\")", "1000"},
      {"CONVERT(1,\"km2\",\"m2\")", "1000000"}, {"CONVERT(1,\"cm^2\",\"m2\")", "0.0001"},
      {"CONVERT(1,\"Mm3\",\"m3\")", "1000000000000000000"}, {"CONVERT(1,\"Mar\",\"m2\")", "100000000"},
      {"CONVERT(1,\"mK\",\"K\")", "0.001"}, {"CONVERT(1,\"kRank\",\"K\")", "#N/A"},
      {"CONVERT(1,\"Reau\",\"K\")", "274.4"}, {"CONVERT(1,\"Msg\",\"g\")", "#N/A"},
      {"CONVERT(1,\"ha\",\"ar\")", "100"}, {"CONVERT(1,\"atm\",\"Pa\")", "101325"},
      {"CONVERT(1,\"kmmHg\",\"Pa\")", "133322"}, {"CONVERT(1,\"MPS\",\"W\")", "#N/A"},
      {"CONVERT(1,\"HP\",\"PS\")", "1.013869665424"}, {"CONVERT(1,\"Wh\",\"J\")", "3600"},
      {"CONVERT(1,\"ga\",\"mT\")", "0.1"}, {"CONVERT(1,\"kn\",\"m/s\")", "0.5144444444444445"},
      {"CONVERT(1,\"ton\",\"lbm\")", "2000"}, {"CONVERT(1,\"stone\",\"lbm\")", "14"},
      {"CONVERT(1,\"ft\",\"mi\")", "0.0001893939393939394"}, {"CONVERT(1,\"m\",\"s\")", "#N/A"},
      {"CONVERT(1,\"m2\",\"m\")", "#N/A"}, {"CONVERT(1,\"l\",\"m3\")", "0.001"},
      {"CONVERT(1,\"J\",\"kPa\")", "#N/A"},
  });
  // These cross a shifted scale or need a long factor: 1 F is (1 - 32) * 5/9 + 273.15 K, and a
  // square "Picapt" is 1/72 squared, 1/5184 of a square inch.
  expect_near(b, 1e-12, {{"CONVERT(1,\"lbf\",\"N\")", 4.4482216152605}, {"CONVERT(1,\"F\",\"K\")", 255.92777777777775},
           {"CONVERT(0,\"C\",\"Rank\")", 491.67}, {"CONVERT(212,\"F\",\"Reau\")", 80},
           {"CONVERT(1,\"ly\",\"m\")", 9460730472580800}, {"CONVERT(1,\"Picapt2\",\"in2\")", 1.0 / 5184},
           {"CONVERT(1,\"uk_gal\",\"uk_pt\")", 8}, {"CONVERT(1,\"N\",\"dyn\")", 100000}, {"CONVERT(1,\"survey_mi\",\"mi\")", 1.000002000004}});
}

}  // namespace
}  // namespace qx
