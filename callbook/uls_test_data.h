// The invented sample of the public US license files used by the import
// tests: thirteen licenses with clubs, a military and a RACES station, an
// expired, a cancelled and a duplicated call, and a vanity call that
// replaced an older one. Lines end in CR LF as in the real files.
#ifndef KELPO_CALLBOOK_ULS_TEST_DATA_H_
#define KELPO_CALLBOOK_ULS_TEST_DATA_H_

namespace kelpo::callbook::testdata {

// One record per line, as in the files.
// clang-format off
inline constexpr char k_sample_en[] =
    "EN|9100001|||Q1ABC|L|L99000001|Whitcombe, Alden R|Alden|R|Whitcombe||||alden@example.invalid|17 Larkspur Ln|Brambleton Falls|VT|05999|||000|0099000001|I||||||\r\n"
    "EN|9100002|||Q2XYZ|L|L99000002|Hilltop Valley Amateur Radio Club||||||||400 Quarry Rd|Brambleton Falls|VT|059991234||Attn Alden R Whitcombe|000|0099000002|B||||||\r\n"
    "EN|9100003|||QK4MR|L|L99000003|Camp Quillfeather Recreation Radio Station||||||||Bldg 12 Signal Ave|Quillfeather|NC|28999||Attn Morale Office|000|0099000003|M||||||\r\n"
    "EN|9100004|||QA5RS|L|L99000004|Marrowdale County RACES||||||||1 Civic Plaza|Marrowdale|TX|79999||Attn Emergency Mgmt|000|0099000004|R||||||\r\n"
    "EN|9100005|||QB6OLD|L|L99000005|Ashgrove, Winifred|Winifred||Ashgrove|||||88 Tamarind Ct|Vellacourt|CA|95999|||000|0099000005|I||||||\r\n"
    "EN|9100006|||QC7QT|L|L99000006|Fennimore, Cornelius|Cornelius||Fennimore|||||5 Sagebrush Way|Dunlow Flats|NV|89999|||000|0099000006|I||||||\r\n"
    "EN|9100007|||Q8ZZ|L|L99000007|Travers, Imogen|Imogen||Travers|||||230 Birchwood Dr|Penwick|OH|43999|||000|0099000007|I||||||\r\n"
    "EN|9100008|||Q9DEF|L|L99000008|Pemberton, Harold T Jr|Harold|T|Pemberton|Jr||||9 Old Mill Row|Cressbury|IL|60999|||000|0099000008|I||||||\r\n"
    "EN|9100009|||QE0PQR|L|L99000009|Lindqvist, Mara|Mara||Lindqvist||||||Saltmarsh Crossing|MN|55999|4417||000|0099000009|I||||||\r\n"
    "EN|9100010|||QF4TEC|L|L99000010|Okonkwo-Reyes, Dalia|Dalia||Okonkwo-Reyes|||||61 Juniper Hollow|Fairhaven Ridge|GA|30999|||000|0099000010|I||||||\r\n"
    "EN|9100011|||QG2DUP|L|L99000011|Thornbury, Ezekiel|Ezekiel||Thornbury|||||14 Wren St|Oxley Bend|NY|12999|||000|0099000011|I||||||\r\n"
    "EN|9100012|||QG2DUP|L|L99000012|Thornbury, Rosalind|Rosalind||Thornbury|||||14 Wren St|Oxley Bend|NY|12999|||000|0099000012|I||||||\r\n"
    "EN|9100013|||QH3NOV|L|L99000013|Oakes, Percival|Percival||Oakes|||||3 Ferry Landing|Kettleby|PA|17999|||000|0099000013|I||||||\r\n";
inline constexpr char k_sample_am[] =
    "AM|9100001|||Q1ABC|E|C|1||||||||||\r\n"
    "AM|9100002|||Q2XYZ|||2|Q1ABC|Y||||||||Alden R Whitcombe\r\n"
    "AM|9100003|||QK4MR|||4|Q9DEF|Y||||||||Harold T Pemberton Jr\r\n"
    "AM|9100004|||QA5RS|||5|QE0PQR|Y||||||||Mara Lindqvist\r\n"
    "AM|9100005|||QB6OLD|P|D|6||||||||||\r\n"
    "AM|9100006|||QC7QT|G|B|7||||||||||\r\n"
    "AM|9100007|||Q8ZZ|E|A|8||||||Y||QD8KLM|E|\r\n"
    "AM|9100008|||Q9DEF|A|C|9||||||||||\r\n"
    "AM|9100009|||QE0PQR|T|D|0||||||||||\r\n"
    "AM|9100010|||QF4TEC|T|D|4||||||||||\r\n"
    "AM|9100011|||QG2DUP|G|D|2||||||||||\r\n"
    "AM|9100012|||QG2DUP|E|D|2||||||Y||QJ2MNO|E|\r\n"
    "AM|9100013|||QH3NOV|N|D|3||||||||||\r\n";
inline constexpr char k_sample_hd[] =
    "HD|9100001|0099100001||Q1ABC|A|HA|06/15/2020|06/15/2030||||||||||N||||||||||N||Alden|R|Whitcombe||||||||||06/15/2020|06/15/2020|||||||||||||||\r\n"
    "HD|9100002|0099100002||Q2XYZ|A|HA|09/01/2018|09/01/2028||||||||||N||||||||||N||Alden|R|Whitcombe||||||||||09/01/2018|09/01/2018|||||||||||||||\r\n"
    "HD|9100003|0099100003||QK4MR|A|HA|11/20/2018|11/20/2028||||||||||N||||||||||N||Harold|T|Pemberton|Jr|||||||||11/20/2018|11/20/2018|||||||||||||||\r\n"
    "HD|9100004|0099100004||QA5RS|A|HA|02/10/2019|02/10/2029||||||||||N||||||||||N||Mara||Lindqvist||||||||||02/10/2019|02/10/2019|||||||||||||||\r\n"
    "HD|9100005|0099100005||QB6OLD|E|HA|03/14/2012|03/14/2022||||||||||N||||||||||N||Winifred||Ashgrove||||||||||03/14/2012|03/16/2022|||||||||||||||\r\n"
    "HD|9100006|0099100006||QC7QT|C|HA|04/22/2017|04/22/2027|05/02/2023|||||||||N||||||||||N||Cornelius||Fennimore||||||||||04/22/2017|05/02/2023|||||||||||||||\r\n"
    "HD|9100007|0099100007||Q8ZZ|A|HV|08/05/2022|08/05/2032||||||||||N||||||||||N||Imogen||Travers||||||||||08/05/2022|08/05/2022|||||||||||||||\r\n"
    "HD|9100008|0099100008||Q9DEF|A|HA|01/09/2024|01/09/2034||||||||||N||||||||||N||Harold|T|Pemberton|Jr|||||||||01/09/2024|01/09/2024|||||||||||||||\r\n"
    "HD|9100009|0099100009||QE0PQR|A|HA|10/30/2023|10/30/2033||||||||||N||||||||||N||Mara||Lindqvist||||||||||10/30/2023|10/30/2023|||||||||||||||\r\n"
    "HD|9100010|0099100010||QF4TEC|A|HA|07/07/2025|07/07/2035||||||||||N||||||||||N||Dalia||Okonkwo-Reyes||||||||||07/07/2025|07/07/2025|||||||||||||||\r\n"
    "HD|9100011|0099100011||QG2DUP|C|HA|12/01/2010|12/01/2020|03/18/2019|||||||||N||||||||||N||Ezekiel||Thornbury||||||||||12/01/2010|03/18/2019|||||||||||||||\r\n"
    "HD|9100012|0099100012||QG2DUP|A|HV|05/11/2021|05/11/2031||||||||||N||||||||||N||Rosalind||Thornbury||||||||||05/11/2021|05/11/2021|||||||||||||||\r\n"
    "HD|9100013|0099100013||QH3NOV|A|HA|02/28/2019|02/28/2029||||||||||N||||||||||N||Percival||Oakes||||||||||02/28/2019|02/28/2019|||||||||||||||\r\n";
// clang-format on

}  // namespace kelpo::callbook::testdata

#endif  // KELPO_CALLBOOK_ULS_TEST_DATA_H_
