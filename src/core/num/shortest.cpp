/*
 * Turns a binary64 value into the fewest decimal digits that read back to it and lays them out as
 * text, positionally or with an exponent. to_decimal tries two cheap exact routes, integers and
 * multiples of 10^-8, before to_decimal_rest searches the rounding interval with a table of
 * 128-bit powers of ten. The resulting Decimal carries its digits as one integer, which the put_
 * and write_ helpers place straight into the caller's buffer without a terminating zero. Signs,
 * zeros and non-finite values have to be dealt with before to_decimal, which takes positive finite
 * input. The state shared here consists of constant tables.
 */
#include "core/num/shortest.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvane::core::num {

namespace {

// g(e) = floor(10^e / 2^r) + 1 with r chosen so that 2^127 <= g < 2^128, for
// e in [-292, 324]: {high 64 bits, low 64 bits}.
struct Pow10 {
  // hi has its top bit set in each entry, which is what 2^127 <= g means. The pair is used as one
  // 128-bit factor, so both words have to come from the same power.
  std::uint64_t hi, lo;
};
// The table is indexed by -k. Normal values have q from -1074 to 971, which gives k from -324 to
// 292, so the powers needed run from 10^-292 to 10^324.
constexpr int kPow10Min = -292;
// Entries stand in rising order of the exponent without gaps, so the entry for 10^e is at index e
// + 292. The added 1 makes each g slightly larger than the true scaled power, even for exact
// powers: 10^0 is stored as 2^127 + 1. round_to_odd depends on that excess being positive and at
// most 1.
constexpr Pow10 kPow10[] = {
    {0xff77b1fcbebcdc4fu, 0x25e8e89c13bb0f7bu}, {0x9faacf3df73609b1u, 0x77b191618c54e9adu},
    {0xc795830d75038c1du, 0xd59df5b9ef6a2418u}, {0xf97ae3d0d2446f25u, 0x4b0573286b44ad1eu},
    {0x9becce62836ac577u, 0x4ee367f9430aec33u}, {0xc2e801fb244576d5u, 0x229c41f793cda740u},
    {0xf3a20279ed56d48au, 0x6b43527578c11110u}, {0x9845418c345644d6u, 0x830a13896b78aaaau},
    {0xbe5691ef416bd60cu, 0x23cc986bc656d554u}, {0xedec366b11c6cb8fu, 0x2cbfbe86b7ec8aa9u},
    {0x94b3a202eb1c3f39u, 0x7bf7d71432f3d6aau}, {0xb9e08a83a5e34f07u, 0xdaf5ccd93fb0cc54u},
    {0xe858ad248f5c22c9u, 0xd1b3400f8f9cff69u}, {0x91376c36d99995beu, 0x23100809b9c21fa2u},
    {0xb58547448ffffb2du, 0xabd40a0c2832a78bu}, {0xe2e69915b3fff9f9u, 0x16c90c8f323f516du},
    {0x8dd01fad907ffc3bu, 0xae3da7d97f6792e4u}, {0xb1442798f49ffb4au, 0x99cd11cfdf41779du},
    {0xdd95317f31c7fa1du, 0x40405643d711d584u}, {0x8a7d3eef7f1cfc52u, 0x482835ea666b2573u},
    {0xad1c8eab5ee43b66u, 0xda3243650005eed0u}, {0xd863b256369d4a40u, 0x90bed43e40076a83u},
    {0x873e4f75e2224e68u, 0x5a7744a6e804a292u}, {0xa90de3535aaae202u, 0x711515d0a205cb37u},
    {0xd3515c2831559a83u, 0x0d5a5b44ca873e04u}, {0x8412d9991ed58091u, 0xe858790afe9486c3u},
    {0xa5178fff668ae0b6u, 0x626e974dbe39a873u}, {0xce5d73ff402d98e3u, 0xfb0a3d212dc81290u},
    {0x80fa687f881c7f8eu, 0x7ce66634bc9d0b9au}, {0xa139029f6a239f72u, 0x1c1fffc1ebc44e81u},
    {0xc987434744ac874eu, 0xa327ffb266b56221u}, {0xfbe9141915d7a922u, 0x4bf1ff9f0062baa9u},
    {0x9d71ac8fada6c9b5u, 0x6f773fc3603db4aau}, {0xc4ce17b399107c22u, 0xcb550fb4384d21d4u},
    {0xf6019da07f549b2bu, 0x7e2a53a146606a49u}, {0x99c102844f94e0fbu, 0x2eda7444cbfc426eu},
    {0xc0314325637a1939u, 0xfa911155fefb5309u}, {0xf03d93eebc589f88u, 0x793555ab7eba27cbu},
    {0x96267c7535b763b5u, 0x4bc1558b2f3458dfu}, {0xbbb01b9283253ca2u, 0x9eb1aaedfb016f17u},
    {0xea9c227723ee8bcbu, 0x465e15a979c1caddu}, {0x92a1958a7675175fu, 0x0bfacd89ec191ecau},
    {0xb749faed14125d36u, 0xcef980ec671f667cu}, {0xe51c79a85916f484u, 0x82b7e12780e7401bu},
    {0x8f31cc0937ae58d2u, 0xd1b2ecb8b0908811u}, {0xb2fe3f0b8599ef07u, 0x861fa7e6dcb4aa16u},
    {0xdfbdcece67006ac9u, 0x67a791e093e1d49bu}, {0x8bd6a141006042bdu, 0xe0c8bb2c5c6d24e1u},
    {0xaecc49914078536du, 0x58fae9f773886e19u}, {0xda7f5bf590966848u, 0xaf39a475506a899fu},
    {0x888f99797a5e012du, 0x6d8406c952429604u}, {0xaab37fd7d8f58178u, 0xc8e5087ba6d33b84u},
    {0xd5605fcdcf32e1d6u, 0xfb1e4a9a90880a65u}, {0x855c3be0a17fcd26u, 0x5cf2eea09a550680u},
    {0xa6b34ad8c9dfc06fu, 0xf42faa48c0ea481fu}, {0xd0601d8efc57b08bu, 0xf13b94daf124da27u},
    {0x823c12795db6ce57u, 0x76c53d08d6b70859u}, {0xa2cb1717b52481edu, 0x54768c4b0c64ca6fu},
    {0xcb7ddcdda26da268u, 0xa9942f5dcf7dfd0au}, {0xfe5d54150b090b02u, 0xd3f93b35435d7c4du},
    {0x9efa548d26e5a6e1u, 0xc47bc5014a1a6db0u}, {0xc6b8e9b0709f109au, 0x359ab6419ca1091cu},
    {0xf867241c8cc6d4c0u, 0xc30163d203c94b63u}, {0x9b407691d7fc44f8u, 0x79e0de63425dcf1eu},
    {0xc21094364dfb5636u, 0x985915fc12f542e5u}, {0xf294b943e17a2bc4u, 0x3e6f5b7b17b2939eu},
    {0x979cf3ca6cec5b5au, 0xa705992ceecf9c43u}, {0xbd8430bd08277231u, 0x50c6ff782a838354u},
    {0xece53cec4a314ebdu, 0xa4f8bf5635246429u}, {0x940f4613ae5ed136u, 0x871b7795e136be9au},
    {0xb913179899f68584u, 0x28e2557b59846e40u}, {0xe757dd7ec07426e5u, 0x331aeada2fe589d0u},
    {0x9096ea6f3848984fu, 0x3ff0d2c85def7622u}, {0xb4bca50b065abe63u, 0x0fed077a756b53aau},
    {0xe1ebce4dc7f16dfbu, 0xd3e8495912c62895u}, {0x8d3360f09cf6e4bdu, 0x64712dd7abbbd95du},
    {0xb080392cc4349decu, 0xbd8d794d96aacfb4u}, {0xdca04777f541c567u, 0xecf0d7a0fc5583a1u},
    {0x89e42caaf9491b60u, 0xf41686c49db57245u}, {0xac5d37d5b79b6239u, 0x311c2875c522ced6u},
    {0xd77485cb25823ac7u, 0x7d633293366b828cu}, {0x86a8d39ef77164bcu, 0xae5dff9c02033198u},
    {0xa8530886b54dbdebu, 0xd9f57f830283fdfdu}, {0xd267caa862a12d66u, 0xd072df63c324fd7cu},
    {0x8380dea93da4bc60u, 0x4247cb9e59f71e6eu}, {0xa46116538d0deb78u, 0x52d9be85f074e609u},
    {0xcd795be870516656u, 0x67902e276c921f8cu}, {0x806bd9714632dff6u, 0x00ba1cd8a3db53b7u},
    {0xa086cfcd97bf97f3u, 0x80e8a40eccd228a5u}, {0xc8a883c0fdaf7df0u, 0x6122cd128006b2ceu},
    {0xfad2a4b13d1b5d6cu, 0x796b805720085f82u}, {0x9cc3a6eec6311a63u, 0xcbe3303674053bb1u},
    {0xc3f490aa77bd60fcu, 0xbedbfc4411068a9du}, {0xf4f1b4d515acb93bu, 0xee92fb5515482d45u},
    {0x991711052d8bf3c5u, 0x751bdd152d4d1c4bu}, {0xbf5cd54678eef0b6u, 0xd262d45a78a0635eu},
    {0xef340a98172aace4u, 0x86fb897116c87c35u}, {0x9580869f0e7aac0eu, 0xd45d35e6ae3d4da1u},
    {0xbae0a846d2195712u, 0x8974836059cca10au}, {0xe998d258869facd7u, 0x2bd1a438703fc94cu},
    {0x91ff83775423cc06u, 0x7b6306a34627ddd0u}, {0xb67f6455292cbf08u, 0x1a3bc84c17b1d543u},
    {0xe41f3d6a7377eecau, 0x20caba5f1d9e4a94u}, {0x8e938662882af53eu, 0x547eb47b7282ee9du},
    {0xb23867fb2a35b28du, 0xe99e619a4f23aa44u}, {0xdec681f9f4c31f31u, 0x6405fa00e2ec94d5u},
    {0x8b3c113c38f9f37eu, 0xde83bc408dd3dd05u}, {0xae0b158b4738705eu, 0x9624ab50b148d446u},
    {0xd98ddaee19068c76u, 0x3badd624dd9b0958u}, {0x87f8a8d4cfa417c9u, 0xe54ca5d70a80e5d7u},
    {0xa9f6d30a038d1dbcu, 0x5e9fcf4ccd211f4du}, {0xd47487cc8470652bu, 0x7647c32000696720u},
    {0x84c8d4dfd2c63f3bu, 0x29ecd9f40041e074u}, {0xa5fb0a17c777cf09u, 0xf468107100525891u},
    {0xcf79cc9db955c2ccu, 0x7182148d4066eeb5u}, {0x81ac1fe293d599bfu, 0xc6f14cd848405531u},
    {0xa21727db38cb002fu, 0xb8ada00e5a506a7du}, {0xca9cf1d206fdc03bu, 0xa6d90811f0e4851du},
    {0xfd442e4688bd304au, 0x908f4a166d1da664u}, {0x9e4a9cec15763e2eu, 0x9a598e4e043287ffu},
    {0xc5dd44271ad3cdbau, 0x40eff1e1853f29feu}, {0xf7549530e188c128u, 0xd12bee59e68ef47du},
    {0x9a94dd3e8cf578b9u, 0x82bb74f8301958cfu}, {0xc13a148e3032d6e7u, 0xe36a52363c1faf02u},
    {0xf18899b1bc3f8ca1u, 0xdc44e6c3cb279ac2u}, {0x96f5600f15a7b7e5u, 0x29ab103a5ef8c0bau},
    {0xbcb2b812db11a5deu, 0x7415d448f6b6f0e8u}, {0xebdf661791d60f56u, 0x111b495b3464ad22u},
    {0x936b9fcebb25c995u, 0xcab10dd900beec35u}, {0xb84687c269ef3bfbu, 0x3d5d514f40eea743u},
    {0xe65829b3046b0afau, 0x0cb4a5a3112a5113u}, {0x8ff71a0fe2c2e6dcu, 0x47f0e785eaba72acu},
    {0xb3f4e093db73a093u, 0x59ed216765690f57u}, {0xe0f218b8d25088b8u, 0x306869c13ec3532du},
    {0x8c974f7383725573u, 0x1e414218c73a13fcu}, {0xafbd2350644eeacfu, 0xe5d1929ef90898fbu},
    {0xdbac6c247d62a583u, 0xdf45f746b74abf3au}, {0x894bc396ce5da772u, 0x6b8bba8c328eb784u},
    {0xab9eb47c81f5114fu, 0x066ea92f3f326565u}, {0xd686619ba27255a2u, 0xc80a537b0efefebeu},
    {0x8613fd0145877585u, 0xbd06742ce95f5f37u}, {0xa798fc4196e952e7u, 0x2c48113823b73705u},
    {0xd17f3b51fca3a7a0u, 0xf75a15862ca504c6u}, {0x82ef85133de648c4u, 0x9a984d73dbe722fcu},
    {0xa3ab66580d5fdaf5u, 0xc13e60d0d2e0ebbbu}, {0xcc963fee10b7d1b3u, 0x318df905079926a9u},
    {0xffbbcfe994e5c61fu, 0xfdf17746497f7053u}, {0x9fd561f1fd0f9bd3u, 0xfeb6ea8bedefa634u},
    {0xc7caba6e7c5382c8u, 0xfe64a52ee96b8fc1u}, {0xf9bd690a1b68637bu, 0x3dfdce7aa3c673b1u},
    {0x9c1661a651213e2du, 0x06bea10ca65c084fu}, {0xc31bfa0fe5698db8u, 0x486e494fcff30a63u},
    {0xf3e2f893dec3f126u, 0x5a89dba3c3efccfbu}, {0x986ddb5c6b3a76b7u, 0xf89629465a75e01du},
    {0xbe89523386091465u, 0xf6bbb397f1135824u}, {0xee2ba6c0678b597fu, 0x746aa07ded582e2du},
    {0x94db483840b717efu, 0xa8c2a44eb4571cddu}, {0xba121a4650e4ddebu, 0x92f34d62616ce414u},
    {0xe896a0d7e51e1566u, 0x77b020baf9c81d18u}, {0x915e2486ef32cd60u, 0x0ace1474dc1d122fu},
    {0xb5b5ada8aaff80b8u, 0x0d819992132456bbu}, {0xe3231912d5bf60e6u, 0x10e1fff697ed6c6au},
    {0x8df5efabc5979c8fu, 0xca8d3ffa1ef463c2u}, {0xb1736b96b6fd83b3u, 0xbd308ff8a6b17cb3u},
    {0xddd0467c64bce4a0u, 0xac7cb3f6d05ddbdfu}, {0x8aa22c0dbef60ee4u, 0x6bcdf07a423aa96cu},
    {0xad4ab7112eb3929du, 0x86c16c98d2c953c7u}, {0xd89d64d57a607744u, 0xe871c7bf077ba8b8u},
    {0x87625f056c7c4a8bu, 0x11471cd764ad4973u}, {0xa93af6c6c79b5d2du, 0xd598e40d3dd89bd0u},
    {0xd389b47879823479u, 0x4aff1d108d4ec2c4u}, {0x843610cb4bf160cbu, 0xcedf722a585139bbu},
    {0xa54394fe1eedb8feu, 0xc2974eb4ee658829u}, {0xce947a3da6a9273eu, 0x733d226229feea33u},
    {0x811ccc668829b887u, 0x0806357d5a3f5260u}, {0xa163ff802a3426a8u, 0xca07c2dcb0cf26f8u},
    {0xc9bcff6034c13052u, 0xfc89b393dd02f0b6u}, {0xfc2c3f3841f17c67u, 0xbbac2078d443ace3u},
    {0x9d9ba7832936edc0u, 0xd54b944b84aa4c0eu}, {0xc5029163f384a931u, 0x0a9e795e65d4df12u},
    {0xf64335bcf065d37du, 0x4d4617b5ff4a16d6u}, {0x99ea0196163fa42eu, 0x504bced1bf8e4e46u},
    {0xc06481fb9bcf8d39u, 0xe45ec2862f71e1d7u}, {0xf07da27a82c37088u, 0x5d767327bb4e5a4du},
    {0x964e858c91ba2655u, 0x3a6a07f8d510f870u}, {0xbbe226efb628afeau, 0x890489f70a55368cu},
    {0xeadab0aba3b2dbe5u, 0x2b45ac74ccea842fu}, {0x92c8ae6b464fc96fu, 0x3b0b8bc90012929eu},
    {0xb77ada0617e3bbcbu, 0x09ce6ebb40173745u}, {0xe55990879ddcaabdu, 0xcc420a6a101d0516u},
    {0x8f57fa54c2a9eab6u, 0x9fa946824a12232eu}, {0xb32df8e9f3546564u, 0x47939822dc96abfau},
    {0xdff9772470297ebdu, 0x59787e2b93bc56f8u}, {0x8bfbea76c619ef36u, 0x57eb4edb3c55b65bu},
    {0xaefae51477a06b03u, 0xede622920b6b23f2u}, {0xdab99e59958885c4u, 0xe95fab368e45eceeu},
    {0x88b402f7fd75539bu, 0x11dbcb0218ebb415u}, {0xaae103b5fcd2a881u, 0xd652bdc29f26a11au},
    {0xd59944a37c0752a2u, 0x4be76d3346f04960u}, {0x857fcae62d8493a5u, 0x6f70a4400c562ddcu},
    {0xa6dfbd9fb8e5b88eu, 0xcb4ccd500f6bb953u}, {0xd097ad07a71f26b2u, 0x7e2000a41346a7a8u},
    {0x825ecc24c873782fu, 0x8ed400668c0c28c9u}, {0xa2f67f2dfa90563bu, 0x728900802f0f32fbu},
    {0xcbb41ef979346bcau, 0x4f2b40a03ad2ffbau}, {0xfea126b7d78186bcu, 0xe2f610c84987bfa9u},
    {0x9f24b832e6b0f436u, 0x0dd9ca7d2df4d7cau}, {0xc6ede63fa05d3143u, 0x91503d1c79720dbcu},
    {0xf8a95fcf88747d94u, 0x75a44c6397ce912bu}, {0x9b69dbe1b548ce7cu, 0xc986afbe3ee11abbu},
    {0xc24452da229b021bu, 0xfbe85badce996169u}, {0xf2d56790ab41c2a2u, 0xfae27299423fb9c4u},
    {0x97c560ba6b0919a5u, 0xdccd879fc967d41bu}, {0xbdb6b8e905cb600fu, 0x5400e987bbc1c921u},
    {0xed246723473e3813u, 0x290123e9aab23b69u}, {0x9436c0760c86e30bu, 0xf9a0b6720aaf6522u},
    {0xb94470938fa89bceu, 0xf808e40e8d5b3e6au}, {0xe7958cb87392c2c2u, 0xb60b1d1230b20e05u},
    {0x90bd77f3483bb9b9u, 0xb1c6f22b5e6f48c3u}, {0xb4ecd5f01a4aa828u, 0x1e38aeb6360b1af4u},
    {0xe2280b6c20dd5232u, 0x25c6da63c38de1b1u}, {0x8d590723948a535fu, 0x579c487e5a38ad0fu},
    {0xb0af48ec79ace837u, 0x2d835a9df0c6d852u}, {0xdcdb1b2798182244u, 0xf8e431456cf88e66u},
    {0x8a08f0f8bf0f156bu, 0x1b8e9ecb641b5900u}, {0xac8b2d36eed2dac5u, 0xe272467e3d222f40u},
    {0xd7adf884aa879177u, 0x5b0ed81dcc6abb10u}, {0x86ccbb52ea94baeau, 0x98e947129fc2b4eau},
    {0xa87fea27a539e9a5u, 0x3f2398d747b36225u}, {0xd29fe4b18e88640eu, 0x8eec7f0d19a03aaeu},
    {0x83a3eeeef9153e89u, 0x1953cf68300424adu}, {0xa48ceaaab75a8e2bu, 0x5fa8c3423c052dd8u},
    {0xcdb02555653131b6u, 0x3792f412cb06794eu}, {0x808e17555f3ebf11u, 0xe2bbd88bbee40bd1u},
    {0xa0b19d2ab70e6ed6u, 0x5b6aceaeae9d0ec5u}, {0xc8de047564d20a8bu, 0xf245825a5a445276u},
    {0xfb158592be068d2eu, 0xeed6e2f0f0d56713u}, {0x9ced737bb6c4183du, 0x55464dd69685606cu},
    {0xc428d05aa4751e4cu, 0xaa97e14c3c26b887u}, {0xf53304714d9265dfu, 0xd53dd99f4b3066a9u},
    {0x993fe2c6d07b7fabu, 0xe546a8038efe402au}, {0xbf8fdb78849a5f96u, 0xde98520472bdd034u},
    {0xef73d256a5c0f77cu, 0x963e66858f6d4441u}, {0x95a8637627989aadu, 0xdde7001379a44aa9u},
    {0xbb127c53b17ec159u, 0x5560c018580d5d53u}, {0xe9d71b689dde71afu, 0xaab8f01e6e10b4a7u},
    {0x9226712162ab070du, 0xcab3961304ca70e9u}, {0xb6b00d69bb55c8d1u, 0x3d607b97c5fd0d23u},
    {0xe45c10c42a2b3b05u, 0x8cb89a7db77c506bu}, {0x8eb98a7a9a5b04e3u, 0x77f3608e92adb243u},
    {0xb267ed1940f1c61cu, 0x55f038b237591ed4u}, {0xdf01e85f912e37a3u, 0x6b6c46dec52f6689u},
    {0x8b61313bbabce2c6u, 0x2323ac4b3b3da016u}, {0xae397d8aa96c1b77u, 0xabec975e0a0d081bu},
    {0xd9c7dced53c72255u, 0x96e7bd358c904a22u}, {0x881cea14545c7575u, 0x7e50d64177da2e55u},
    {0xaa242499697392d2u, 0xdde50bd1d5d0b9eau}, {0xd4ad2dbfc3d07787u, 0x955e4ec64b44e865u},
    {0x84ec3c97da624ab4u, 0xbd5af13bef0b113fu}, {0xa6274bbdd0fadd61u, 0xecb1ad8aeacdd58fu},
    {0xcfb11ead453994bau, 0x67de18eda5814af3u}, {0x81ceb32c4b43fcf4u, 0x80eacf948770ced8u},
    {0xa2425ff75e14fc31u, 0xa1258379a94d028eu}, {0xcad2f7f5359a3b3eu, 0x096ee45813a04331u},
    {0xfd87b5f28300ca0du, 0x8bca9d6e188853fdu}, {0x9e74d1b791e07e48u, 0x775ea264cf55347eu},
    {0xc612062576589ddau, 0x95364afe032a819eu}, {0xf79687aed3eec551u, 0x3a83ddbd83f52205u},
    {0x9abe14cd44753b52u, 0xc4926a9672793543u}, {0xc16d9a0095928a27u, 0x75b7053c0f178294u},
    {0xf1c90080baf72cb1u, 0x5324c68b12dd6339u}, {0x971da05074da7beeu, 0xd3f6fc16ebca5e04u},
    {0xbce5086492111aeau, 0x88f4bb1ca6bcf585u}, {0xec1e4a7db69561a5u, 0x2b31e9e3d06c32e6u},
    {0x9392ee8e921d5d07u, 0x3aff322e62439fd0u}, {0xb877aa3236a4b449u, 0x09befeb9fad487c3u},
    {0xe69594bec44de15bu, 0x4c2ebe687989a9b4u}, {0x901d7cf73ab0acd9u, 0x0f9d37014bf60a11u},
    {0xb424dc35095cd80fu, 0x538484c19ef38c95u}, {0xe12e13424bb40e13u, 0x2865a5f206b06fbau},
    {0x8cbccc096f5088cbu, 0xf93f87b7442e45d4u}, {0xafebff0bcb24aafeu, 0xf78f69a51539d749u},
    {0xdbe6fecebdedd5beu, 0xb573440e5a884d1cu}, {0x89705f4136b4a597u, 0x31680a88f8953031u},
    {0xabcc77118461cefcu, 0xfdc20d2b36ba7c3eu}, {0xd6bf94d5e57a42bcu, 0x3d32907604691b4du},
    {0x8637bd05af6c69b5u, 0xa63f9a49c2c1b110u}, {0xa7c5ac471b478423u, 0x0fcf80dc33721d54u},
    {0xd1b71758e219652bu, 0xd3c36113404ea4a9u}, {0x83126e978d4fdf3bu, 0x645a1cac083126eau},
    {0xa3d70a3d70a3d70au, 0x3d70a3d70a3d70a4u}, {0xccccccccccccccccu, 0xcccccccccccccccdu},
    {0x8000000000000000u, 0x0000000000000001u}, {0xa000000000000000u, 0x0000000000000001u},
    {0xc800000000000000u, 0x0000000000000001u}, {0xfa00000000000000u, 0x0000000000000001u},
    {0x9c40000000000000u, 0x0000000000000001u}, {0xc350000000000000u, 0x0000000000000001u},
    {0xf424000000000000u, 0x0000000000000001u}, {0x9896800000000000u, 0x0000000000000001u},
    {0xbebc200000000000u, 0x0000000000000001u}, {0xee6b280000000000u, 0x0000000000000001u},
    {0x9502f90000000000u, 0x0000000000000001u}, {0xba43b74000000000u, 0x0000000000000001u},
    {0xe8d4a51000000000u, 0x0000000000000001u}, {0x9184e72a00000000u, 0x0000000000000001u},
    {0xb5e620f480000000u, 0x0000000000000001u}, {0xe35fa931a0000000u, 0x0000000000000001u},
    {0x8e1bc9bf04000000u, 0x0000000000000001u}, {0xb1a2bc2ec5000000u, 0x0000000000000001u},
    {0xde0b6b3a76400000u, 0x0000000000000001u}, {0x8ac7230489e80000u, 0x0000000000000001u},
    {0xad78ebc5ac620000u, 0x0000000000000001u}, {0xd8d726b7177a8000u, 0x0000000000000001u},
    {0x878678326eac9000u, 0x0000000000000001u}, {0xa968163f0a57b400u, 0x0000000000000001u},
    {0xd3c21bcecceda100u, 0x0000000000000001u}, {0x84595161401484a0u, 0x0000000000000001u},
    {0xa56fa5b99019a5c8u, 0x0000000000000001u}, {0xcecb8f27f4200f3au, 0x0000000000000001u},
    {0x813f3978f8940984u, 0x4000000000000001u}, {0xa18f07d736b90be5u, 0x5000000000000001u},
    {0xc9f2c9cd04674edeu, 0xa400000000000001u}, {0xfc6f7c4045812296u, 0x4d00000000000001u},
    {0x9dc5ada82b70b59du, 0xf020000000000001u}, {0xc5371912364ce305u, 0x6c28000000000001u},
    {0xf684df56c3e01bc6u, 0xc732000000000001u}, {0x9a130b963a6c115cu, 0x3c7f400000000001u},
    {0xc097ce7bc90715b3u, 0x4b9f100000000001u}, {0xf0bdc21abb48db20u, 0x1e86d40000000001u},
    {0x96769950b50d88f4u, 0x1314448000000001u}, {0xbc143fa4e250eb31u, 0x17d955a000000001u},
    {0xeb194f8e1ae525fdu, 0x5dcfab0800000001u}, {0x92efd1b8d0cf37beu, 0x5aa1cae500000001u},
    {0xb7abc627050305adu, 0xf14a3d9e40000001u}, {0xe596b7b0c643c719u, 0x6d9ccd05d0000001u},
    {0x8f7e32ce7bea5c6fu, 0xe4820023a2000001u}, {0xb35dbf821ae4f38bu, 0xdda2802c8a800001u},
    {0xe0352f62a19e306eu, 0xd50b2037ad200001u}, {0x8c213d9da502de45u, 0x4526f422cc340001u},
    {0xaf298d050e4395d6u, 0x9670b12b7f410001u}, {0xdaf3f04651d47b4cu, 0x3c0cdd765f114001u},
    {0x88d8762bf324cd0fu, 0xa5880a69fb6ac801u}, {0xab0e93b6efee0053u, 0x8eea0d047a457a01u},
    {0xd5d238a4abe98068u, 0x72a4904598d6d881u}, {0x85a36366eb71f041u, 0x47a6da2b7f864751u},
    {0xa70c3c40a64e6c51u, 0x999090b65f67d925u}, {0xd0cf4b50cfe20765u, 0xfff4b4e3f741cf6eu},
    {0x82818f1281ed449fu, 0xbff8f10e7a8921a5u}, {0xa321f2d7226895c7u, 0xaff72d52192b6a0eu},
    {0xcbea6f8ceb02bb39u, 0x9bf4f8a69f764491u}, {0xfee50b7025c36a08u, 0x02f236d04753d5b5u},
    {0x9f4f2726179a2245u, 0x01d762422c946591u}, {0xc722f0ef9d80aad6u, 0x424d3ad2b7b97ef6u},
    {0xf8ebad2b84e0d58bu, 0xd2e0898765a7deb3u}, {0x9b934c3b330c8577u, 0x63cc55f49f88eb30u},
    {0xc2781f49ffcfa6d5u, 0x3cbf6b71c76b25fcu}, {0xf316271c7fc3908au, 0x8bef464e3945ef7bu},
    {0x97edd871cfda3a56u, 0x97758bf0e3cbb5adu}, {0xbde94e8e43d0c8ecu, 0x3d52eeed1cbea318u},
    {0xed63a231d4c4fb27u, 0x4ca7aaa863ee4bdeu}, {0x945e455f24fb1cf8u, 0x8fe8caa93e74ef6bu},
    {0xb975d6b6ee39e436u, 0xb3e2fd538e122b45u}, {0xe7d34c64a9c85d44u, 0x60dbbca87196b617u},
    {0x90e40fbeea1d3a4au, 0xbc8955e946fe31ceu}, {0xb51d13aea4a488ddu, 0x6babab6398bdbe42u},
    {0xe264589a4dcdab14u, 0xc696963c7eed2dd2u}, {0x8d7eb76070a08aecu, 0xfc1e1de5cf543ca3u},
    {0xb0de65388cc8ada8u, 0x3b25a55f43294bccu}, {0xdd15fe86affad912u, 0x49ef0eb713f39ebfu},
    {0x8a2dbf142dfcc7abu, 0x6e3569326c784338u}, {0xacb92ed9397bf996u, 0x49c2c37f07965405u},
    {0xd7e77a8f87daf7fbu, 0xdc33745ec97be907u}, {0x86f0ac99b4e8dafdu, 0x69a028bb3ded71a4u},
    {0xa8acd7c0222311bcu, 0xc40832ea0d68ce0du}, {0xd2d80db02aabd62bu, 0xf50a3fa490c30191u},
    {0x83c7088e1aab65dbu, 0x792667c6da79e0fbu}, {0xa4b8cab1a1563f52u, 0x577001b891185939u},
    {0xcde6fd5e09abcf26u, 0xed4c0226b55e6f87u}, {0x80b05e5ac60b6178u, 0x544f8158315b05b5u},
    {0xa0dc75f1778e39d6u, 0x696361ae3db1c722u}, {0xc913936dd571c84cu, 0x03bc3a19cd1e38eau},
    {0xfb5878494ace3a5fu, 0x04ab48a04065c724u}, {0x9d174b2dcec0e47bu, 0x62eb0d64283f9c77u},
    {0xc45d1df942711d9au, 0x3ba5d0bd324f8395u}, {0xf5746577930d6500u, 0xca8f44ec7ee3647au},
    {0x9968bf6abbe85f20u, 0x7e998b13cf4e1eccu}, {0xbfc2ef456ae276e8u, 0x9e3fedd8c321a67fu},
    {0xefb3ab16c59b14a2u, 0xc5cfe94ef3ea101fu}, {0x95d04aee3b80ece5u, 0xbba1f1d158724a13u},
    {0xbb445da9ca61281fu, 0x2a8a6e45ae8edc98u}, {0xea1575143cf97226u, 0xf52d09d71a3293beu},
    {0x924d692ca61be758u, 0x593c2626705f9c57u}, {0xb6e0c377cfa2e12eu, 0x6f8b2fb00c77836du},
    {0xe498f455c38b997au, 0x0b6dfb9c0f956448u}, {0x8edf98b59a373fecu, 0x4724bd4189bd5eadu},
    {0xb2977ee300c50fe7u, 0x58edec91ec2cb658u}, {0xdf3d5e9bc0f653e1u, 0x2f2967b66737e3eeu},
    {0x8b865b215899f46cu, 0xbd79e0d20082ee75u}, {0xae67f1e9aec07187u, 0xecd8590680a3aa12u},
    {0xda01ee641a708de9u, 0xe80e6f4820cc9496u}, {0x884134fe908658b2u, 0x3109058d147fdcdeu},
    {0xaa51823e34a7eedeu, 0xbd4b46f0599fd416u}, {0xd4e5e2cdc1d1ea96u, 0x6c9e18ac7007c91bu},
    {0x850fadc09923329eu, 0x03e2cf6bc604ddb1u}, {0xa6539930bf6bff45u, 0x84db8346b786151du},
    {0xcfe87f7cef46ff16u, 0xe612641865679a64u}, {0x81f14fae158c5f6eu, 0x4fcb7e8f3f60c07fu},
    {0xa26da3999aef7749u, 0xe3be5e330f38f09eu}, {0xcb090c8001ab551cu, 0x5cadf5bfd3072cc6u},
    {0xfdcb4fa002162a63u, 0x73d9732fc7c8f7f7u}, {0x9e9f11c4014dda7eu, 0x2867e7fddcdd9afbu},
    {0xc646d63501a1511du, 0xb281e1fd541501b9u}, {0xf7d88bc24209a565u, 0x1f225a7ca91a4227u},
    {0x9ae757596946075fu, 0x3375788de9b06959u}, {0xc1a12d2fc3978937u, 0x0052d6b1641c83afu},
    {0xf209787bb47d6b84u, 0xc0678c5dbd23a49bu}, {0x9745eb4d50ce6332u, 0xf840b7ba963646e1u},
    {0xbd176620a501fbffu, 0xb650e5a93bc3d899u}, {0xec5d3fa8ce427affu, 0xa3e51f138ab4cebfu},
    {0x93ba47c980e98cdfu, 0xc66f336c36b10138u}, {0xb8a8d9bbe123f017u, 0xb80b0047445d4185u},
    {0xe6d3102ad96cec1du, 0xa60dc059157491e6u}, {0x9043ea1ac7e41392u, 0x87c89837ad68db30u},
    {0xb454e4a179dd1877u, 0x29babe4598c311fcu}, {0xe16a1dc9d8545e94u, 0xf4296dd6fef3d67bu},
    {0x8ce2529e2734bb1du, 0x1899e4a65f58660du}, {0xb01ae745b101e9e4u, 0x5ec05dcff72e7f90u},
    {0xdc21a1171d42645du, 0x76707543f4fa1f74u}, {0x899504ae72497ebau, 0x6a06494a791c53a9u},
    {0xabfa45da0edbde69u, 0x0487db9d17636893u}, {0xd6f8d7509292d603u, 0x45a9d2845d3c42b7u},
    {0x865b86925b9bc5c2u, 0x0b8a2392ba45a9b3u}, {0xa7f26836f282b732u, 0x8e6cac7768d7141fu},
    {0xd1ef0244af2364ffu, 0x3207d795430cd927u}, {0x8335616aed761f1fu, 0x7f44e6bd49e807b9u},
    {0xa402b9c5a8d3a6e7u, 0x5f16206c9c6209a7u}, {0xcd036837130890a1u, 0x36dba887c37a8c10u},
    {0x802221226be55a64u, 0xc2494954da2c978au}, {0xa02aa96b06deb0fdu, 0xf2db9baa10b7bd6du},
    {0xc83553c5c8965d3du, 0x6f92829494e5acc8u}, {0xfa42a8b73abbf48cu, 0xcb772339ba1f17fau},
    {0x9c69a97284b578d7u, 0xff2a760414536efcu}, {0xc38413cf25e2d70du, 0xfef5138519684abbu},
    {0xf46518c2ef5b8cd1u, 0x7eb258665fc25d6au}, {0x98bf2f79d5993802u, 0xef2f773ffbd97a62u},
    {0xbeeefb584aff8603u, 0xaafb550ffacfd8fbu}, {0xeeaaba2e5dbf6784u, 0x95ba2a53f983cf39u},
    {0x952ab45cfa97a0b2u, 0xdd945a747bf26184u}, {0xba756174393d88dfu, 0x94f971119aeef9e5u},
    {0xe912b9d1478ceb17u, 0x7a37cd5601aab85eu}, {0x91abb422ccb812eeu, 0xac62e055c10ab33bu},
    {0xb616a12b7fe617aau, 0x577b986b314d600au}, {0xe39c49765fdf9d94u, 0xed5a7e85fda0b80cu},
    {0x8e41ade9fbebc27du, 0x14588f13be847308u}, {0xb1d219647ae6b31cu, 0x596eb2d8ae258fc9u},
    {0xde469fbd99a05fe3u, 0x6fca5f8ed9aef3bcu}, {0x8aec23d680043beeu, 0x25de7bb9480d5855u},
    {0xada72ccc20054ae9u, 0xaf561aa79a10ae6bu}, {0xd910f7ff28069da4u, 0x1b2ba1518094da05u},
    {0x87aa9aff79042286u, 0x90fb44d2f05d0843u}, {0xa99541bf57452b28u, 0x353a1607ac744a54u},
    {0xd3fa922f2d1675f2u, 0x42889b8997915ce9u}, {0x847c9b5d7c2e09b7u, 0x69956135febada12u},
    {0xa59bc234db398c25u, 0x43fab9837e699096u}, {0xcf02b2c21207ef2eu, 0x94f967e45e03f4bcu},
    {0x8161afb94b44f57du, 0x1d1be0eebac278f6u}, {0xa1ba1ba79e1632dcu, 0x6462d92a69731733u},
    {0xca28a291859bbf93u, 0x7d7b8f7503cfdcffu}, {0xfcb2cb35e702af78u, 0x5cda735244c3d43fu},
    {0x9defbf01b061adabu, 0x3a0888136afa64a8u}, {0xc56baec21c7a1916u, 0x088aaa1845b8fdd1u},
    {0xf6c69a72a3989f5bu, 0x8aad549e57273d46u}, {0x9a3c2087a63f6399u, 0x36ac54e2f678864cu},
    {0xc0cb28a98fcf3c7fu, 0x84576a1bb416a7deu}, {0xf0fdf2d3f3c30b9fu, 0x656d44a2a11c51d6u},
    {0x969eb7c47859e743u, 0x9f644ae5a4b1b326u}, {0xbc4665b596706114u, 0x873d5d9f0dde1fefu},
    {0xeb57ff22fc0c7959u, 0xa90cb506d155a7ebu}, {0x9316ff75dd87cbd8u, 0x09a7f12442d588f3u},
    {0xb7dcbf5354e9beceu, 0x0c11ed6d538aeb30u}, {0xe5d3ef282a242e81u, 0x8f1668c8a86da5fbu},
    {0x8fa475791a569d10u, 0xf96e017d694487bdu}, {0xb38d92d760ec4455u, 0x37c981dcc395a9adu},
    {0xe070f78d3927556au, 0x85bbe253f47b1418u}, {0x8c469ab843b89562u, 0x93956d7478ccec8fu},
    {0xaf58416654a6babbu, 0x387ac8d1970027b3u}, {0xdb2e51bfe9d0696au, 0x06997b05fcc0319fu},
    {0x88fcf317f22241e2u, 0x441fece3bdf81f04u}, {0xab3c2fddeeaad25au, 0xd527e81cad7626c4u},
    {0xd60b3bd56a5586f1u, 0x8a71e223d8d3b075u}, {0x85c7056562757456u, 0xf6872d5667844e4au},
    {0xa738c6bebb12d16cu, 0xb428f8ac016561dcu}, {0xd106f86e69d785c7u, 0xe13336d701beba53u},
    {0x82a45b450226b39cu, 0xecc0024661173474u}, {0xa34d721642b06084u, 0x27f002d7f95d0191u},
    {0xcc20ce9bd35c78a5u, 0x31ec038df7b441f5u}, {0xff290242c83396ceu, 0x7e67047175a15272u},
    {0x9f79a169bd203e41u, 0x0f0062c6e984d387u}, {0xc75809c42c684dd1u, 0x52c07b78a3e60869u},
    {0xf92e0c3537826145u, 0xa7709a56ccdf8a83u}, {0x9bbcc7a142b17ccbu, 0x88a66076400bb692u},
    {0xc2abf989935ddbfeu, 0x6acff893d00ea436u}, {0xf356f7ebf83552feu, 0x0583f6b8c4124d44u},
    {0x98165af37b2153deu, 0xc3727a337a8b704bu}, {0xbe1bf1b059e9a8d6u, 0x744f18c0592e4c5du},
    {0xeda2ee1c7064130cu, 0x1162def06f79df74u}, {0x9485d4d1c63e8be7u, 0x8addcb5645ac2ba9u},
    {0xb9a74a0637ce2ee1u, 0x6d953e2bd7173693u}, {0xe8111c87c5c1ba99u, 0xc8fa8db6ccdd0438u},
    {0x910ab1d4db9914a0u, 0x1d9c9892400a22a3u}, {0xb54d5e4a127f59c8u, 0x2503beb6d00cab4cu},
    {0xe2a0b5dc971f303au, 0x2e44ae64840fd61eu}, {0x8da471a9de737e24u, 0x5ceaecfed289e5d3u},
    {0xb10d8e1456105dadu, 0x7425a83e872c5f48u}, {0xdd50f1996b947518u, 0xd12f124e28f7771au},
    {0x8a5296ffe33cc92fu, 0x82bd6b70d99aaa70u}, {0xace73cbfdc0bfb7bu, 0x636cc64d1001550cu},
    {0xd8210befd30efa5au, 0x3c47f7e05401aa4fu}, {0x8714a775e3e95c78u, 0x65acfaec34810a72u},
    {0xa8d9d1535ce3b396u, 0x7f1839a741a14d0eu}, {0xd31045a8341ca07cu, 0x1ede48111209a051u},
    {0x83ea2b892091e44du, 0x934aed0aab460433u}, {0xa4e4b66b68b65d60u, 0xf81da84d56178540u},
    {0xce1de40642e3f4b9u, 0x36251260ab9d668fu}, {0x80d2ae83e9ce78f3u, 0xc1d72b7c6b42601au},
    {0xa1075a24e4421730u, 0xb24cf65b8612f820u}, {0xc94930ae1d529cfcu, 0xdee033f26797b628u},
    {0xfb9b7cd9a4a7443cu, 0x169840ef017da3b2u}, {0x9d412e0806e88aa5u, 0x8e1f289560ee864fu},
    {0xc491798a08a2ad4eu, 0xf1a6f2bab92a27e3u}, {0xf5b5d7ec8acb58a2u, 0xae10af696774b1dcu},
    {0x9991a6f3d6bf1765u, 0xacca6da1e0a8ef2au}, {0xbff610b0cc6edd3fu, 0x17fd090a58d32af4u},
    {0xeff394dcff8a948eu, 0xddfc4b4cef07f5b1u}, {0x95f83d0a1fb69cd9u, 0x4abdaf101564f98fu},
    {0xbb764c4ca7a4440fu, 0x9d6d1ad41abe37f2u}, {0xea53df5fd18d5513u, 0x84c86189216dc5eeu},
    {0x92746b9be2f8552cu, 0x32fd3cf5b4e49bb5u}, {0xb7118682dbb66a77u, 0x3fbc8c33221dc2a2u},
    {0xe4d5e82392a40515u, 0x0fabaf3feaa5334bu}, {0x8f05b1163ba6832du, 0x29cb4d87f2a7400fu},
    {0xb2c71d5bca9023f8u, 0x743e20e9ef511013u}, {0xdf78e4b2bd342cf6u, 0x914da9246b255417u},
    {0x8bab8eefb6409c1au, 0x1ad089b6c2f7548fu}, {0xae9672aba3d0c320u, 0xa184ac2473b529b2u},
    {0xda3c0f568cc4f3e8u, 0xc9e5d72d90a2741fu}, {0x8865899617fb1871u, 0x7e2fa67c7a658893u},
    {0xaa7eebfb9df9de8du, 0xddbb901b98feeab8u}, {0xd51ea6fa85785631u, 0x552a74227f3ea566u},
    {0x8533285c936b35deu, 0xd53a88958f872760u}, {0xa67ff273b8460356u, 0x8a892abaf368f138u},
    {0xd01fef10a657842cu, 0x2d2b7569b0432d86u}, {0x8213f56a67f6b29bu, 0x9c3b29620e29fc74u},
    {0xa298f2c501f45f42u, 0x8349f3ba91b47b90u}, {0xcb3f2f7642717713u, 0x241c70a936219a74u},
    {0xfe0efb53d30dd4d7u, 0xed238cd383aa0111u}, {0x9ec95d1463e8a506u, 0xf4363804324a40abu},
    {0xc67bb4597ce2ce48u, 0xb143c6053edcd0d6u}, {0xf81aa16fdc1b81dau, 0xdd94b7868e94050bu},
    {0x9b10a4e5e9913128u, 0xca7cf2b4191c8327u}, {0xc1d4ce1f63f57d72u, 0xfd1c2f611f63a3f1u},
    {0xf24a01a73cf2dccfu, 0xbc633b39673c8cedu}, {0x976e41088617ca01u, 0xd5be0503e085d814u},
    {0xbd49d14aa79dbc82u, 0x4b2d8644d8a74e19u}, {0xec9c459d51852ba2u, 0xddf8e7d60ed1219fu},
    {0x93e1ab8252f33b45u, 0xcabb90e5c942b504u}, {0xb8da1662e7b00a17u, 0x3d6a751f3b936244u},
    {0xe7109bfba19c0c9du, 0x0cc512670a783ad5u}, {0x906a617d450187e2u, 0x27fb2b80668b24c6u},
    {0xb484f9dc9641e9dau, 0xb1f9f660802dedf7u}, {0xe1a63853bbd26451u, 0x5e7873f8a0396974u},
    {0x8d07e33455637eb2u, 0xdb0b487b6423e1e9u}, {0xb049dc016abc5e5fu, 0x91ce1a9a3d2cda63u},
    {0xdc5c5301c56b75f7u, 0x7641a140cc7810fcu}, {0x89b9b3e11b6329bau, 0xa9e904c87fcb0a9eu},
    {0xac2820d9623bf429u, 0x546345fa9fbdcd45u}, {0xd732290fbacaf133u, 0xa97c177947ad4096u},
    {0x867f59a9d4bed6c0u, 0x49ed8eabcccc485eu}, {0xa81f301449ee8c70u, 0x5c68f256bfff5a75u},
    {0xd226fc195c6a2f8cu, 0x73832eec6fff3112u}, {0x83585d8fd9c25db7u, 0xc831fd53c5ff7eacu},
    {0xa42e74f3d032f525u, 0xba3e7ca8b77f5e56u}, {0xcd3a1230c43fb26fu, 0x28ce1bd2e55f35ecu},
    {0x80444b5e7aa7cf85u, 0x7980d163cf5b81b4u}, {0xa0555e361951c366u, 0xd7e105bcc3326220u},
    {0xc86ab5c39fa63440u, 0x8dd9472bf3fefaa8u}, {0xfa856334878fc150u, 0xb14f98f6f0feb952u},
    {0x9c935e00d4b9d8d2u, 0x6ed1bf9a569f33d4u}, {0xc3b8358109e84f07u, 0x0a862f80ec4700c9u},
    {0xf4a642e14c6262c8u, 0xcd27bb612758c0fbu}, {0x98e7e9cccfbd7dbdu, 0x8038d51cb897789du},
    {0xbf21e44003acdd2cu, 0xe0470a63e6bd56c4u}, {0xeeea5d5004981478u, 0x1858ccfce06cac75u},
    {0x95527a5202df0ccbu, 0x0f37801e0c43ebc9u}, {0xbaa718e68396cffdu, 0xd30560258f54e6bbu},
    {0xe950df20247c83fdu, 0x47c6b82ef32a206au}, {0x91d28b7416cdd27eu, 0x4cdc331d57fa5442u},
    {0xb6472e511c81471du, 0xe0133fe4adf8e953u}, {0xe3d8f9e563a198e5u, 0x58180fddd97723a7u},
    {0x8e679c2f5e44ff8fu, 0x570f09eaa7ea7649u}, {0xb201833b35d63f73u, 0x2cd2cc6551e513dbu},
    {0xde81e40a034bcf4fu, 0xf8077f7ea65e58d2u}, {0x8b112e86420f6191u, 0xfb04afaf27faf783u},
    {0xadd57a27d29339f6u, 0x79c5db9af1f9b564u}, {0xd94ad8b1c7380874u, 0x18375281ae7822bdu},
    {0x87cec76f1c830548u, 0x8f2293910d0b15b6u}, {0xa9c2794ae3a3c69au, 0xb2eb3875504ddb23u},
    {0xd433179d9c8cb841u, 0x5fa60692a46151ecu}, {0x849feec281d7f328u, 0xdbc7c41ba6bcd334u},
    {0xa5c7ea73224deff3u, 0x12b9b522906c0801u}, {0xcf39e50feae16befu, 0xd768226b34870a01u},
    {0x81842f29f2cce375u, 0xe6a1158300d46641u}, {0xa1e53af46f801c53u, 0x60495ae3c1097fd1u},
    {0xca5e89b18b602368u, 0x385bb19cb14bdfc5u}, {0xfcf62c1dee382c42u, 0x46729e03dd9ed7b6u},
    {0x9e19db92b4e31ba9u, 0x6c07a2c26a8346d2u},
};

// floor(log2(10^e)), floor(log10(2^q)) and floor(log10(3/4 * 2^q)) over the
// exponents of binary64.
constexpr int floor_log2_pow10(int e) noexcept {
  // The right shift rounds towards minus infinity, which a division would not do for negative e:
  // for e = -1 the result is -4, since 2^-4 <= 0.1 < 2^-3, where a division would give -3. With e
  // within the table's range the product stays well inside an int.
  return (e * 1741647) >> 19;
}
constexpr int floor_log10_pow2(int q) noexcept {
  // The same fixed-point method, with 1262611 / 2^22 standing for log10(2). The largest magnitude
  // of q in use is 1074, and the product is then about 1.36 * 10^9, which still fits a 32-bit int.
  // A wider exponent range would need a wider type.
  return (q * 1262611) >> 22;
}
constexpr int floor_log10_three_quarters_pow2(int q) noexcept {
  // 524031 / 2^22 is -log10(3/4) in the same fixed-point scale. For q = 0 the result is -1, as
  // 0.75 lies between 0.1 and 1; for q = 2 it is 0, as 3 lies between 1 and 10.
  return (q * 1262611 - 524031) >> 22;
}

// The upper 64 bits of g * cp / 2^64, with the bits below folded into the
// lowest bit (rounding to odd).
inline std::uint64_t round_to_odd(const Pow10& g, std::uint64_t cp) noexcept {
  using u128 = unsigned __int128;
  // The 64 by 128 bit product is built from two 64 by 64 bit ones. Of the lower one just the high
  // half matters, as a carry into the upper one.
  const u128 x = static_cast<u128>(cp) * g.lo;
  // The sum cannot overflow: (2^64 - 1)^2 plus a carry below 2^64 is still less than 2^128.
  const u128 y = static_cast<u128>(cp) * g.hi + static_cast<std::uint64_t>(x >> 64);
  const auto y0 = static_cast<std::uint64_t>(y);
  const auto y1 = static_cast<std::uint64_t>(y >> 64);
  // The test is y0 > 1 and not y0 != 0 because g is a little too large, which can lift an exact
  // result's low word from 0 to 1. A larger y0 means a real remainder, and the lowest bit is then
  // set. The caller compares with even numbers, so an inexact result can't be mistaken for an
  // exact hit on a bound or a midpoint.
  return y1 | (y0 > 1);
}

using digits::kPairs;

// The index is the exponent. The last entry, 10^19, is the largest power of ten in 64 bits, and
// digit_count reaches it for values of 64 significant bits. write_layout also uses the table to
// turn a window's lower end into a limit for M.
constexpr std::uint64_t kPow10U64[] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull,
                                       10000000000000000000ull};

// Number of decimal digits of v (v >= 1).
inline int digit_count(std::uint64_t v) noexcept {
  // floor(log10(v)) estimated from the bit length, corrected by one comparison.
  const int t = ((64 - std::countl_zero(v)) * 1233) >> 12;
  // 1233 / 4096 approximates log10(2). Both 999 and 1000 have 10 bits and give t = 3; the
  // comparison with 10^3 then yields 3 digits for 999 and 4 for 1000. For v = 0 the result would
  // be 0 digits, so zero has to be handled by the callers.
  return t + 1 - (v < kPow10U64[t] ? 1 : 0);
}

// Writes the n digits of v (v < 10^n, n <= 8) at p[0..n).
inline void write_small(char* p, std::uint32_t v, int n) noexcept {
  // Digits are filled from the right, two at a time. v must have exactly n digits: with fewer, the
  // bytes at the front would stay unwritten, as no leading zeros are added here.
  char* w = p + n;
  // For v = 12345 and n = 5 the loop writes "45" at p[3] and "23" at p[1], leaving v = 1 for the
  // single digit at p[0].
  while (v >= 100) {
    const std::uint32_t r = v % 100;
    v /= 100;
    w -= 2;
    std::memcpy(w, kPairs + 2 * r, 2);
  }
  // One or two leading digits remain. The w != p test in the other branch makes n = 0 with v = 0
  // write nothing instead of a byte before p.
  if (v >= 10) {
    w -= 2;
    std::memcpy(w, kPairs + 2 * v, 2);
  } else if (w != p) {
    *--w = static_cast<char>('0' + v);
  }
}

// Writes exactly eight digits of v (v < 10^8), leading zeros included; the
// four pairs come from independent steps.
inline void write_eight(char* p, std::uint32_t v) noexcept {
  // For v = 1234567 hi is 123 and lo is 4567, giving the pairs "01", "23", "45" and "67". The
  // leading zero has to be kept, since this block follows higher digits in write_digits.
  const std::uint32_t hi = v / 10000;
  const std::uint32_t lo = v % 10000;
  std::memcpy(p, kPairs + 2 * (hi / 100), 2);
  std::memcpy(p + 2, kPairs + 2 * (hi % 100), 2);
  std::memcpy(p + 4, kPairs + 2 * (lo / 100), 2);
  std::memcpy(p + 6, kPairs + 2 * (lo % 100), 2);
}

// Writes the n digits of v at p[0..n).
inline void write_digits(char* p, std::uint64_t v, int n) noexcept {
  // n must be digit_count(v). Too small an n would pick a branch whose casts to 32 bits drop the
  // high part of v. Within the right branch each part is below 10^8 and fits.
  if (n <= 8) {
    write_small(p, static_cast<std::uint32_t>(v), n);
  } else if (n <= 16) {
    write_small(p, static_cast<std::uint32_t>(v / 100000000), n - 8);
    write_eight(p + n - 8, static_cast<std::uint32_t>(v % 100000000));
  } else {
    // Seventeen to twenty digits: the top part has at most four. For 12345678901234567 top is 1
    // and rest splits into 23456789 and 1234567; write_eight prints the latter as "01234567", so
    // no digit position is lost.
    const std::uint64_t top = v / 10000000000000000ull;
    const std::uint64_t rest = v % 10000000000000000ull;
    write_small(p, static_cast<std::uint32_t>(top), n - 16);
    write_eight(p + n - 16, static_cast<std::uint32_t>(rest / 100000000));
    write_eight(p + n - 8, static_cast<std::uint32_t>(rest % 100000000));
  }
}

// A positive finite value as sig * 10^exp, sig without trailing zeros.
struct Decimal {
  // sig is an integer and exp belongs to its last digit, not its first: 1500 is {15, 2} and 0.25
  // is {25, -2}. The layout functions want the exponent of the first digit, which is exp + n - 1
  // for n digits.
  std::uint64_t sig;
  int exp;
};

// Removes the trailing zeros of v (0 < v < 10^17) and returns their count:
// eight at a time, then four, two and one, so at most five steps.
inline int strip_zeros(std::uint64_t& v) noexcept {
  // v must not be 0, since zero passes each divisibility test and would come back with a
  // meaningless count.
  int zeros = 0;
  // For 1200000000000 this step leaves 12000 with 8 zeros counted; the steps for 100 and 10 then
  // give 12 and a total of 11. The outcome is the same as with single divisions by ten.
  if (v % 100000000 == 0) {
    v /= 100000000;
    zeros = 8;
    // A second block of eight zeros is possible for multiples of 10^16. Below 10^17 that leaves a
    // single nonzero digit, so the smaller steps then find nothing.
    if (v % 100000000 == 0) {
      v /= 100000000;
      zeros = 16;
    }
  }
  // At most seven zeros are left at this point, and 7 = 4 + 2 + 1, so trying each smaller size
  // once, from large to small, is enough. Another order could leave zeros behind.
  if (v % 10000 == 0) {
    v /= 10000;
    zeros += 4;
  }
  if (v % 100 == 0) {
    v /= 100;
    zeros += 2;
  }
  if (v % 10 == 0) {
    v /= 10;
    zeros += 1;
  }
  return zeros;
}

// The shortest digits through the standard library (rare inputs only).
Shortest shortest_slow(double mag, bool negative) {
  // The sign is passed in because mag is a magnitude; the text parsed below therefore starts with
  // a digit.
  Shortest s;
  s.negative = negative;
  // "d[.ddd]e[+-]XX": shortest round-trip digits, nearest candidate.
  char buf[40];
  // The scientific form without a precision asks for the shortest text that reads back to mag. Its
  // longest case is 17 digits, a point, and "e" with a sign and three digits, 23 bytes, so 40 are
  // ample.
  auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  // Copies the mantissa digits and leaves out the point. The position of the point needs no
  // record, because scientific form puts it after the first digit.
  while (p < end && *p != 'e') {
    if (*p != '.') s.digits[s.n++] = *p;
    ++p;
  }
  ++p;  // 'e'
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  // Reads the exponent by hand; leading zeros in it do no harm, so "e-05" gives 5 with neg set.
  int e = 0;
  while (p < end) e = e * 10 + (*p++ - '0');
  // This is the exponent of the first digit, so dropping trailing zeros in the next step does not
  // change it.
  s.exp10 = neg ? -e : e;
  while (s.n > 1 && s.digits[s.n - 1] == '0') --s.n;
  return s;
}

// Declared ahead because to_decimal ends in it. write_layout also calls it directly once its own
// quick attempts have failed, which saves repeating them.
Decimal to_decimal_rest(double mag) noexcept;

// The shortest decimal of a positive finite value.
Decimal to_decimal(double mag) noexcept {
  // The range test has to come first: converting a double beyond the range of uint64_t is
  // undefined, and && keeps the cast from running for large values. The comparison after the cast
  // holds just when mag has no fraction. mag must be positive, since 0 would pass and reach
  // strip_zeros.
  if (mag < 9007199254740992.0 && mag == static_cast<double>(static_cast<std::uint64_t>(mag))) {
    // Integral values below 2^53: every other integer lies at least 1 away
    // while the values that read back to this one lie within 1/2, so the
    // integer's own digits (trailing zeros dropped) are the shortest.
    std::uint64_t v = static_cast<std::uint64_t>(mag);
    // The zeros removed become the decimal exponent: 1200 gives {12, 2}.
    const int zeros = strip_zeros(v);
    return {v, zeros};
  }
  // The limit keeps M within 15 digits, on which the argument below rests, and below 2^53, so that
  // M converts back to double exactly and the division rounds just once.
  if (mag < 1e7) {
    // Short decimals, the bulk of case data. When some M / 10^8 with
    // M < 10^15 reads back to this value, M is the product rounded (its error
    // stays below 0.25). Whatever M is taken, the test is exactly a reader's
    // correctly rounded quotient, and decimals of at most 15 significant
    // digits that read back to one double are equal: a passing M without its
    // trailing zeros is the shortest, with no other candidate of its length.
    const auto m = static_cast<std::uint64_t>(mag * 1e8 + 0.5);
    // 0.1 gives m = 10000000, and m / 10^8 is the same double, so this route succeeds. The sum 0.1
    // + 0.2 gives m = 30000000, which reads back as 0.3, a different double, and so goes on to the
    // full search.
    if (m != 0 && static_cast<double>(m) / 1e8 == mag) {
      std::uint64_t v = m;
      // M carries a scale of 10^-8, so each zero removed raises the exponent from there: 1.5 gives
      // m = 150000000, then v = 15 with 7 zeros, hence {15, -1}.
      const int zeros = strip_zeros(v);
      return {v, zeros - 8};
    }
  }
  return to_decimal_rest(mag);
}

// to_decimal of a value that is neither integral below 2^53 nor, below
// 1e7, some M / 10^8 that reads back to it.
Decimal to_decimal_rest(double mag) noexcept {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(mag);
  // mag has no sign bit, so the shift alone yields the biased exponent and no mask is needed.
  const auto biased = static_cast<int>(bits >> 52);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // A biased exponent of 0 has no implicit leading bit, so the significand formula below does not
  // hold for it. Zero has the same exponent field and must not get here.
  if (biased == 0) {
    // Subnormal: rare, through the standard library.
    Shortest s = shortest_slow(mag, false);
    // The digits are joined into one integer; there are at most 17, which fits 64 bits.
    std::uint64_t v = 0;
    for (int k = 0; k < s.n; ++k) v = v * 10 + static_cast<unsigned>(s.digits[k] - '0');
    // Moves the exponent from the first digit to the last. The smallest subnormal comes as the
    // digit 5 with exp10 = -324 and gives {5, -324}; two digits 25 with exp10 = -320 would give
    // {25, -321}.
    return {v, s.exp10 - s.n + 1};
  }

  // Normal value c * 2^q. The values that read back to it are those within
  // the rounding interval (bounds included when c is even); the search runs
  // on four times the scaled significand so both bounds are integers.
  const std::uint64_t c = fraction | (std::uint64_t{1} << 52);
  // 1075 is the exponent bias 1023 plus the 52 fraction bits, because c is taken as an integer.
  // For 1.0 the biased exponent is 1023, so q = -52 and c = 2^52.
  const int q = biased - 1075;
  // A reader rounds a tie to the even significand. A decimal exactly on a bound therefore reads
  // back to this value when c is even and to its neighbour when c is odd.
  const bool even = (c & 1) == 0;
  // At a power of two the next lower value lies half as far.
  const bool closer_below = fraction == 0 && biased > 1;
  // In quarters of a unit in the last place the usual bounds, half a unit away, are 2 off. Below a
  // power of two the neighbour is half a unit away, so that bound is 1 off.
  const std::uint64_t cb = 4 * c;
  const std::uint64_t cbl = closer_below ? cb - 1 : cb - 2;
  const std::uint64_t cbr = cb + 2;
  // k is the largest integer for which 10^k does not exceed the width of the rounding interval,
  // 2^q or, with a closer lower bound, 3/4 * 2^q. So some multiple of 10^k lies inside, while at
  // most one multiple of 10^(k+1) can.
  const int k = closer_below ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  // h aligns the product so that its upper 64 bits are four times the value divided by 10^k. It is
  // a small positive shift and cb is below 2^55, so cb << h loses no bits.
  const int h = q + floor_log2_pow10(-k) + 1;
  // The factor wanted is 10^-k, hence the negated index. k = 292 selects the first entry and k =
  // -324 the last.
  const Pow10& g = kPow10[-k - kPow10Min];
  // All three products use the same g and h, so the value and its two bounds share one scale and
  // can be compared as integers.
  const std::uint64_t vbl = round_to_odd(g, cbl << h);
  const std::uint64_t vb = round_to_odd(g, cb << h);
  const std::uint64_t vbr = round_to_odd(g, cbr << h);
  // For odd c both bounds are excluded; moving each inward by one lets the comparisons below use
  // <= in both cases.
  const std::uint64_t lower = vbl + !even;
  const std::uint64_t upper = vbr - !even;

  std::uint64_t digits;
  int exp10;
  // Undoes the factor of four: sv is the value in units of 10^k, rounded down. The candidates are
  // sv and sv + 1.
  const std::uint64_t sv = vb / 4;
  bool done = false;
  if (sv >= 10) {
    // One digit fewer: at most one of the two neighbours lies inside.
    const std::uint64_t sp = sv / 10;
    // 40 * sp and 40 * sp + 40 are the neighbouring multiples of 10^(k+1) in the quarter scale.
    // For 0.1 + 0.2, k is -17 and sv is 30000000000000004. The interval reaches from about 1.7 to
    // 7.2 above 30000000000000000, so neither that number nor the one 10 higher is inside, and the
    // shorter form fails.
    const bool up_inside = lower <= 40 * sp;
    const bool wp_inside = 40 * sp + 40 <= upper;
    // Both can't be inside, because the interval is narrower than 10^(k+1); unequal flags thus
    // mean that just one is, and it is the shorter answer whether or not it is the nearest decimal
    // of length k.
    if (up_inside != wp_inside) {
      digits = sp + wp_inside;
      exp10 = k + 1;
      done = true;
    }
  }
  if (!done) {
    // The same test one digit longer, with neighbours 4 * sv and 4 * sv + 4. The choice of k
    // guarantees that at least one is inside, so equal flags mean both are.
    const bool u_inside = lower <= 4 * sv;
    const bool w_inside = 4 * sv + 4 <= upper;
    // A single candidate inside has to be taken even if the other is nearer, as the other would
    // read back to a different value.
    if (u_inside != w_inside) {
      digits = sv + w_inside;
    } else {
      // Both inside: the nearer one, ties to the even one.
      const std::uint64_t mid = 4 * sv + 2;
      // An inexact vb is odd and mid is even, so equality means a true tie. For 0.1 + 0.2 the
      // scaled value is about 30000000000000004.44, below the midpoint, so sv stays and the digits
      // are 30000000000000004 with exponent -17.
      const bool up = vb > mid || (vb == mid && (sv & 1) != 0);
      digits = sv + up;
    }
    exp10 = k;
  }
  // The digits found can still end in zeros. For 1e22 k is 6, the shorter form gives 10^15 with
  // exponent 7, and removing 15 zeros leaves {1, 22}.
  exp10 += strip_zeros(digits);
  return {digits, exp10};
}

}  // namespace

// Digits and exponent are returned separately from the sign, for callers that do their own layout.
Shortest shortest(double finite) {
  Shortest s;
  // signbit and not a comparison with 0, so that negative zero keeps its sign.
  s.negative = std::signbit(finite);
  // Zero can't go through to_decimal. NaN and the infinities share this branch and come out as the
  // digit 0, so a caller that must tell them from zero has to test for them beforehand.
  if (finite == 0.0 || !std::isfinite(finite)) {
    s.digits[0] = '0';
    s.n = 1;
    return s;
  }
  const Decimal d = to_decimal(std::fabs(finite));
  const int n = digit_count(d.sig);
  write_digits(s.digits, d.sig, n);
  s.n = n;
  // exp10 belongs to the first digit: 1500 is {15, 2} with n = 2, so exp10 is 3, as in 1.5 * 10^3.
  s.exp10 = d.exp + n - 1;
  return s;
}

namespace {

std::size_t write_non_finite(char* out, double v) {
  // NaN has to be tested first, as it also fails v > 0 and would otherwise come out as "-inf". The
  // sign of a NaN is dropped.
  const char* t = std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  std::size_t n = std::strlen(t);
  std::memcpy(out, t, n);
  return n;
}

// Writes the n digits of sig, the first at decimal exponent e, in positional
// notation; integral values end in ".0" when `point_zero` says so.
char* put_positional(char* p, std::uint64_t sig, int n, int e, bool point_zero) {
  // The value is below 1, so the integer part is a single zero.
  if (e < 0) {
    *p++ = '0';
    *p++ = '.';
    // An exponent of -1 needs no zeros after the point, and each step lower adds one. With sig =
    // 15 and e = -3 the two zeros give 0.0015.
    std::memset(p, '0', static_cast<std::size_t>(-e - 1));
    p += -e - 1;
    write_digits(p, sig, n);
    return p + n;
  }
  // e + 1 is the number of integer digits. When n does not exceed it there is no fraction, and the
  // missing places are filled with zeros: sig = 15 and e = 3 give "1500".
  if (e + 1 >= n) {
    write_digits(p, sig, n);
    p += n;
    std::memset(p, '0', static_cast<std::size_t>(e + 1 - n));
    p += e + 1 - n;
    // The flag matters in this branch alone, since the other two produce a point anyway.
    // write_plain_rest passes false, put_decimal_layout true.
    if (point_zero) {
      *p++ = '.';
      *p++ = '0';
    }
    return p;
  }
  // Digits in place, the fraction moved one byte on for the point.
  write_digits(p, sig, n);
  // Source and target overlap, which memmove allows and memcpy does not. For 12345 with e = 1 the
  // three bytes "345" move up by one and the point goes into the gap: "12.345".
  std::memmove(p + e + 2, p + e + 1, static_cast<std::size_t>(n - e - 1));
  p[e + 1] = '.';
  return p + n + 1;
}

}  // namespace

namespace digits {

char* put_long(char* p, std::uint64_t v) noexcept {
  // v must be at least 1: for 0 the count is 0 and nothing would be written.
  const int n = digit_count(v);
  write_digits(p, v, n);
  return p + n;
}

}  // namespace digits

std::size_t detail::write_plain_rest(char* out, double value) {
  // The text is not terminated; its length is the result. The value must not be zero, because
  // to_decimal takes positive input. The buffer has to hold long positional texts: -5e-324 takes
  // 327 bytes, namely the sign, "0.", 323 zeros and one digit.
  if (!std::isfinite(value)) return write_non_finite(out, value);
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  const Decimal d = to_decimal(std::fabs(value));
  const int n = digit_count(d.sig);
  return static_cast<std::size_t>(put_positional(p, d.sig, n, d.exp + n - 1, false) - out);
}

char* put_decimal_layout(char* p, std::uint64_t sig, int n, int e, FloatLayout lay) {
  // Both ends of the window are inclusive, and e is the exponent of the first digit, so 1500
  // counts as 3. sig must be nonzero with exactly n digits, and the sign is already written by the
  // caller.
  if (e >= lay.min_exp && e <= lay.max_exp) {
    p = put_positional(p, sig, n, e, true);
  } else {
    // The digits go one byte too far right and the first is copied back, which leaves p[1] free
    // for the point without moving the rest. For sig = 15 the bytes "115" become "1.5".
    write_digits(p + 1, sig, n);
    p[0] = p[1];
    if (n > 1) {
      p[1] = '.';
      p += n + 1;
    } else {
      // With one digit there is no point; p[1] still holds the surplus copy of that digit, which
      // the "e" then overwrites.
      p += 1;
    }
    *p++ = 'e';
    if (e < 0) {
      *p++ = '-';
    } else if (lay.plus_in_exponent) {
      *p++ = '+';
    }
    // The sign is already written, so the magnitude is enough. The largest is 324, hence at most
    // three digits, and no padding is added: 1e-7, not 1e-07.
    const unsigned ae = static_cast<unsigned>(e < 0 ? -e : e);
    if (ae >= 100) {
      *p++ = static_cast<char>('0' + ae / 100);
      // The last two digits come as a pair so that an inner zero survives: 308 is written as "3"
      // and "08".
      std::memcpy(p, kPairs + 2 * (ae % 100), 2);
      p += 2;
    } else if (ae >= 10) {
      std::memcpy(p, kPairs + 2 * ae, 2);
      p += 2;
    } else {
      *p++ = static_cast<char>('0' + ae);
    }
  }
  return p;
}

namespace {

// Writes the layout of d, the decimal of a value's magnitude, at p, past
// its sign at out; returns the length from out.
std::size_t put_layout(char* out, char* p, const Decimal& d, FloatLayout lay) {
  const int n = digit_count(d.sig);
  // The decimal exponent of the first digit.
  p = put_decimal_layout(p, d.sig, n, d.exp + n - 1, lay);
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t write_layout(char* out, double value, FloatLayout lay) {
  // Must come before the magnitude work, as to_decimal has no answer for NaN or infinity. The
  // words written here do not depend on the layout.
  if (!std::isfinite(value)) return write_non_finite(out, value);
  char* p = out;
  if (std::signbit(value)) *p++ = '-';
  // Zero has no first significant digit to compare with the window, so its text is fixed. The sign
  // is written before this test, which makes negative zero "-0.0".
  if (value == 0.0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  const double mag = std::fabs(value);
  if (mag < digits::kWholeLimit) {
    // An integral value is written positionally with ".0" when its exponent
    // lies in the window.
    std::uint64_t whole;
    if (digits::whole_value(mag, whole)) {
      const int n = digit_count(whole);
      // An integer with n digits has its first digit at exponent n - 1. The test on min_exp is
      // stricter than necessary: with a window from 2 to 20, 150 fails it here but still comes out
      // as "150.0" through the general route at the end.
      if (lay.min_exp <= 0 && n - 1 <= lay.max_exp) {
        p = digits::put_u64(p, whole);
        *p++ = '.';
        *p++ = '0';
        return static_cast<std::size_t>(p - out);
      }
    } else if (lay.min_exp <= 6 && lay.max_exp >= 6) {
      // A short fraction has its first digit at exponents -8 to 6: written
      // positionally from the window's lower end on. What it is tried for
      // is not tried again.
      const std::uint64_t min_m = lay.min_exp <= -8 ? 0 : kPow10U64[8 + lay.min_exp];
      const std::uint64_t m = mag < 1e7 ? digits::short_fraction_m(mag) : 0;
      // An M of 0 means that no such short form was found, so the value goes directly to the
      // interval search. It isn't integral either, which is what to_decimal_rest expects.
      if (m == 0) return put_layout(out, p, to_decimal_rest(mag), lay);
      // The upper end needs no test: mag is below 10^7 here, so its first digit is at exponent 6
      // at most, and the enclosing test requires max_exp >= 6.
      if (m >= min_m) return static_cast<std::size_t>(digits::put_short_m(p, m) - out);
      // Below the window, M already holds the shortest digits and just needs its zeros removed.
      // With min_exp = -5, 0.0000025 has M = 250, which gives {25, -7} and the text "2.5e-6".
      std::uint64_t v = m;
      const int zeros = strip_zeros(v);
      return put_layout(out, p, Decimal{v, zeros - 8}, lay);
    }
  }
  // Takes what the quick branches left: values at or above kWholeLimit, integers outside the
  // window, and fractions under a window that does not cover exponent 6.
  return put_layout(out, p, to_decimal(mag), lay);
}

void append_layout(std::string& out, double value, FloatLayout lay) {
  // Between -32 and 32 the longest positional text is 51 bytes: a sign, "0.", 31 zeros and 17
  // digits. kLayoutBufferSize has to cover that; widening the limits of the test below would raise
  // the need.
  char buf[kLayoutBufferSize];
  // Windows wider than [-32, 32] go through a larger buffer.
  if (lay.min_exp < -32 || lay.max_exp > 32) {
    // 400 bytes cover any window, as the longest positional text of a double takes 327 bytes.
    std::string big(400, '\0');
    // write_layout fills the string's own storage first and returns the length, to which the
    // string is then cut, so no filler bytes reach out.
    big.resize(write_layout(big.data(), value, lay));
    out += big;
    return;
  }
  out.append(buf, write_layout(buf, value, lay));
}

std::string layout(double value, FloatLayout lay) {
  std::string out;
  // Goes through append_layout so that the choice of buffer is made in one place.
  append_layout(out, value, lay);
  return out;
}

}  // namespace kelvane::core::num
