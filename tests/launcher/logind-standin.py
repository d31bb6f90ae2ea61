#!/usr/bin/python3
"""A stand-in for logind on a private bus, driven line by line on stdin.

Commands (each answered with "ok" or "error <text>" on stdout):
  session ID UID NAME TYPE CLASS DISPLAY REMOTE   create or replace a session
  activate ID        make it seat0's active session (PropertiesChanged)
  deactivate         seat0 without an active session (PropertiesChanged)
  new ID             emit SessionNew for it
  remove ID          emit SessionRemoved and drop it
  login ID UID NAME TYPE CLASS DISPLAY            session + new + activate
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.login1'
ROOT = '/org/freedesktop/login1'
SEAT_PATH = ROOT + '/seat/seat0'
MANAGER = 'org.freedesktop.login1.Manager'
SEAT = 'org.freedesktop.login1.Seat'
SESSION = 'org.freedesktop.login1.Session'


class PropertyObject(dbus.service.Object):
    def __init__(self, conn, path, interface, props):
        super().__init__(conn, path)
        self.interface = interface
        self.props = props

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface != self.interface or name not in self.props:
            raise dbus.exceptions.DBusException('no property ' + name,
                                                name='org.freedesktop.DBus.Error.UnknownProperty')
        return self.props[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return self.props if interface == self.interface else {}

    @dbus.service.signal(dbus.PROPERTIES_IFACE, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Manager(dbus.service.Object):
    def __init__(self, conn):
        super().__init__(conn, ROOT)
        self.sessions = {}

    @dbus.service.method(MANAGER, in_signature='s', out_signature='o')
    def GetSeat(self, seat):
        return dbus.ObjectPath(ROOT + '/seat/' + seat)

    @dbus.service.method(MANAGER, in_signature='s', out_signature='o')
    def GetSession(self, session_id):
        return dbus.ObjectPath(ROOT + '/session/' + session_id)

    @dbus.service.method(MANAGER, in_signature='', out_signature='a(susso)')
    def ListSessions(self):
        return [(sid, o.props['User'][0], o.props['Name'], 'seat0', o.path)
                for sid, o in self.sessions.items()]

    @dbus.service.signal(MANAGER, signature='so')
    def SessionNew(self, session_id, path):
        pass

    @dbus.service.signal(MANAGER, signature='so')
    def SessionRemoved(self, session_id, path):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(sys.argv[1])
    # Held for the life of the loop: dropping it gives the name up.
    name = dbus.service.BusName(BUS_NAME, conn)
    manager = Manager(conn)
    seat = PropertyObject(conn, SEAT_PATH, SEAT, {
        'Id': 'seat0',
        'ActiveSession': dbus.Struct(('', dbus.ObjectPath('/')), signature='so'),
    })

    def session_path(sid):
        return dbus.ObjectPath(ROOT + '/session/' + sid)

    def set_active(sid):
        value = dbus.Struct((sid, session_path(sid) if sid else dbus.ObjectPath('/')), signature='so')
        seat.props['ActiveSession'] = value
        seat.PropertiesChanged(SEAT, {'ActiveSession': value}, [])

    def add_session(sid, uid, user, type_, class_, display, remote):
        old = manager.sessions.pop(sid, None)
        if old:
            old.remove_from_connection()
        obj = PropertyObject(conn, session_path(sid), SESSION, {
            'Id': sid,
            'User': dbus.Struct((dbus.UInt32(int(uid)), dbus.ObjectPath(ROOT + '/user/_' + uid)),
                                signature='uo'),
            'Name': user,
            'Type': type_,
            'Class': class_,
            'Display': '' if display == '-' else display,
            'Remote': dbus.Boolean(remote == '1'),
            'Active': dbus.Boolean(True),
            'State': 'active',
            'Seat': dbus.Struct(('seat0', dbus.ObjectPath(SEAT_PATH)), signature='so'),
        })
        obj.path = session_path(sid)
        manager.sessions[sid] = obj

    def command(line):
        words = line.split()
        if not words:
            return
        verb, args = words[0], words[1:]
        if verb == 'session':
            add_session(*args)
        elif verb == 'login':
            add_session(*args, '0')
            manager.SessionNew(args[0], session_path(args[0]))
            set_active(args[0])
        elif verb == 'activate':
            set_active(args[0])
        elif verb == 'deactivate':
            set_active('')
        elif verb == 'new':
            manager.SessionNew(args[0], session_path(args[0]))
        elif verb == 'remove':
            obj = manager.sessions.pop(args[0])
            obj.remove_from_connection()
            manager.SessionRemoved(args[0], session_path(args[0]))
            if seat.props['ActiveSession'][0] == args[0]:
                set_active('')
        else:
            raise ValueError('unknown command ' + verb)

    def on_input(source, _condition):
        line = source.readline()
        if not line:
            loop.quit()
            return False
        try:
            command(line)
            print('ok', flush=True)
        except Exception as error:  # pylint: disable=broad-except
            print('error', error, flush=True)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print('ready', flush=True)
    loop.run()
    del name


if __name__ == '__main__':
    main()
