#pragma once
// Layouts the window benchmarks open, as a user lays them out.

namespace bench {

// Three time graphs and the map.
inline constexpr const char* kThreeGraphsAndMap = R"({"tabs":[{"name":"Panneau 1","map_open":true,"windows":[
{"title":"Vitesse","y_layout":"Lanes","kind":"Time","curves":[{"channel":"gps_speed_kmh","color":[230,90,60,255],"filter":"None"}]},
{"title":"Accélérations","y_layout":"Lanes","kind":"Time","curves":[{"channel":"bno_ax","color":[230,90,60,255],"filter":"None"},{"channel":"bno_ay","color":[60,150,230,255],"filter":"None"}]},
{"title":"Gyros","y_layout":"Lanes","kind":"Time","curves":[{"channel":"bno_gx","color":[230,90,60,255],"filter":"None"},{"channel":"bno_gy","color":[60,150,230,255],"filter":"None"},{"channel":"bno_gz","color":[90,200,90,255],"filter":"None"}]}
]}],"active_tab":0,"mode":"Tiles","lang":"Fr"})";

}  // namespace bench
