// A plain GTK 3 window holding one text entry, full screen on the monitor of the pixel size given
// (gjs typing-entry.js WxH COUNT). It prints "shown" once mapped, "focused" when the entry takes
// the keyboard, and "text " with the entry's whole text (as JSON) once it holds COUNT characters;
// "length N" for each change before. A window whose connection to the compositor broke is ended by
// the toolkit itself.
imports.gi.versions.Gtk = '3.0';
imports.gi.versions.Gdk = '3.0';
const {Gtk, Gdk} = imports.gi;

Gtk.init(null);
const [width, height] = ARGV[0].split('x').map(Number);
const count = Number(ARGV[1]);
const say = line => {
    print(line);
};

const window = new Gtk.Window({title: 'Tandril typing entry'});
const entry = new Gtk.Entry();
window.add(entry);
window.connect('map-event', () => {
    say('shown');
    return false;
});
entry.connect('focus-in-event', () => {
    say('focused');
    return false;
});
entry.connect('changed', () => {
    const text = entry.get_text();
    const length = [...text].length;
    say(length >= count ? 'text ' + JSON.stringify(text) : 'length ' + length);
});
window.connect('destroy', () => Gtk.main_quit());

const display = Gdk.Display.get_default();
let monitor = 0;
for (let i = 0; i < display.get_n_monitors(); ++i) {
    const area = display.get_monitor(i).get_geometry();
    const scale = display.get_monitor(i).get_scale_factor();
    if (area.width * scale === width && area.height * scale === height)
        monitor = i;
}
window.show_all();
window.fullscreen_on_monitor(window.get_screen(), monitor);
Gtk.main();
